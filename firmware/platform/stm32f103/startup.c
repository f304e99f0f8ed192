/* Reset entry and vector table of the STM32F103 (medium density): 16 system entries, then the
   43 device interrupts in the order of the reference manual's vector table. */
#include <stdint.h>

#include "platform.h"

int main(void);

/* Section bounds from the linker script. */
extern uint32_t _estack;
extern uint32_t _sidata, _sdata, _edata;
extern uint32_t _sbss, _ebss;

void Reset_Handler(void);
void Default_Handler(void);

/* Any interrupt without a handler of its own stops here, where a debugger finds it. */
void Default_Handler(void) {
    for (;;) {
    }
}

#define WEAK_DEFAULT __attribute__((weak, alias("Default_Handler")))
void NMI_Handler(void) WEAK_DEFAULT;
void HardFault_Handler(void) WEAK_DEFAULT;
void MemManage_Handler(void) WEAK_DEFAULT;
void BusFault_Handler(void) WEAK_DEFAULT;
void UsageFault_Handler(void) WEAK_DEFAULT;
void SVC_Handler(void) WEAK_DEFAULT;
void DebugMon_Handler(void) WEAK_DEFAULT;
void PendSV_Handler(void) WEAK_DEFAULT;
void SysTick_Handler(void) WEAK_DEFAULT;

typedef void (*Handler)(void);

/* The initial stack pointer, then the handlers from the reset vector on. */
typedef struct {
    uint32_t *initial_sp;
    Handler handlers[15 + 43];
} VectorTable;

#define SYSTEM_ENTRY(n) ((n)-1) /* system exception n sits at word n, after the stack pointer */

__attribute__((section(".isr_vector"), used)) const VectorTable vector_table = {
    .initial_sp = &_estack,
    .handlers =
        {
            [SYSTEM_ENTRY(1)] = Reset_Handler,
            [SYSTEM_ENTRY(2)] = NMI_Handler,
            [SYSTEM_ENTRY(3)] = HardFault_Handler,
            [SYSTEM_ENTRY(4)] = MemManage_Handler,
            [SYSTEM_ENTRY(5)] = BusFault_Handler,
            [SYSTEM_ENTRY(6)] = UsageFault_Handler,
            [SYSTEM_ENTRY(11)] = SVC_Handler,
            [SYSTEM_ENTRY(12)] = DebugMon_Handler,
            [SYSTEM_ENTRY(14)] = PendSV_Handler,
            [SYSTEM_ENTRY(15)] = SysTick_Handler,
            /* The device interrupts follow SysTick, by number. */
            Default_Handler,   /*  0 WWDG */
            Default_Handler,   /*  1 PVD */
            Default_Handler,   /*  2 TAMPER */
            Default_Handler,   /*  3 RTC */
            Default_Handler,   /*  4 FLASH */
            Default_Handler,   /*  5 RCC */
            Default_Handler,   /*  6 EXTI0 */
            Default_Handler,   /*  7 EXTI1 */
            Default_Handler,   /*  8 EXTI2 */
            Default_Handler,   /*  9 EXTI3 */
            Default_Handler,   /* 10 EXTI4 */
            Default_Handler,   /* 11 DMA1_Channel1 */
            Default_Handler,   /* 12 DMA1_Channel2 */
            Default_Handler,   /* 13 DMA1_Channel3 */
            Default_Handler,   /* 14 DMA1_Channel4 */
            Default_Handler,   /* 15 DMA1_Channel5 */
            Default_Handler,   /* 16 DMA1_Channel6 */
            Default_Handler,   /* 17 DMA1_Channel7 */
            Default_Handler,   /* 18 ADC1_2 */
            Default_Handler,   /* 19 USB_HP_CAN_TX */
            Default_Handler,   /* 20 USB_LP_CAN_RX0 */
            Default_Handler,   /* 21 CAN_RX1 */
            Default_Handler,   /* 22 CAN_SCE */
            Default_Handler,   /* 23 EXTI9_5 */
            Default_Handler,   /* 24 TIM1_BRK */
            Default_Handler,   /* 25 TIM1_UP */
            Default_Handler,   /* 26 TIM1_TRG_COM */
            Default_Handler,   /* 27 TIM1_CC */
            TIM2_IRQHandler,   /* 28 TIM2 */
            Default_Handler,   /* 29 TIM3 */
            Default_Handler,   /* 30 TIM4 */
            Default_Handler,   /* 31 I2C1_EV */
            Default_Handler,   /* 32 I2C1_ER */
            Default_Handler,   /* 33 I2C2_EV */
            Default_Handler,   /* 34 I2C2_ER */
            Default_Handler,   /* 35 SPI1 */
            Default_Handler,   /* 36 SPI2 */
            USART1_IRQHandler, /* 37 USART1 */
            Default_Handler,   /* 38 USART2 */
            Default_Handler,   /* 39 USART3 */
            Default_Handler,   /* 40 EXTI15_10 */
            Default_Handler,   /* 41 RTCAlarm */
            Default_Handler,   /* 42 USBWakeUp */
        },
};

void Reset_Handler(void) {
    uint32_t *src = &_sidata;
    uint32_t *dst;

    /* Initialised data from its load image in flash, then zeroed data. */
    for (dst = &_sdata; dst < &_edata; dst++, src++) {
        *dst = *src;
    }
    for (dst = &_sbss; dst < &_ebss; dst++) {
        *dst = 0;
    }
    (void)main();
    for (;;) {
    }
}
