/* Register layouts of the peripherals this back end drives, with register and bit names as the
   reference manual spells them. Private to the stm32f103 back end. */
#ifndef STM32F103_REGS_H
#define STM32F103_REGS_H

#include <stdint.h>

#include "platform.h"

/* ---- RCC ---------------------------------------------------------------------------------- */
typedef struct {
    volatile uint32_t CR;       /* 0x00 clock control */
    volatile uint32_t CFGR;     /* 0x04 clock configuration */
    volatile uint32_t CIR;      /* 0x08 clock interrupt */
    volatile uint32_t APB2RSTR; /* 0x0C */
    volatile uint32_t APB1RSTR; /* 0x10 */
    volatile uint32_t AHBENR;   /* 0x14 */
    volatile uint32_t APB2ENR;  /* 0x18 */
    volatile uint32_t APB1ENR;  /* 0x1C */
    volatile uint32_t BDCR;     /* 0x20 */
    volatile uint32_t CSR;      /* 0x24 */
} RCC_Regs;
#define RCC ((RCC_Regs *)PERIPH_BASE_RCC)

#define RCC_CR_HSION (1u << 0)
#define RCC_CR_HSIRDY (1u << 1)
#define RCC_CR_HSEON (1u << 16)
#define RCC_CR_HSERDY (1u << 17)
#define RCC_CR_HSEBYP (1u << 18)
#define RCC_CR_CSSON (1u << 19)
#define RCC_CR_PLLON (1u << 24)
#define RCC_CR_PLLRDY (1u << 25)

#define RCC_CFGR_SW (3u << 0)
#define RCC_CFGR_SWS (3u << 2)
#define RCC_CFGR_HPRE (15u << 4)
#define RCC_CFGR_PPRE1 (7u << 8)
#define RCC_CFGR_PPRE2 (7u << 11)
#define RCC_CFGR_ADCPRE (3u << 14)
#define RCC_CFGR_PLLSRC (1u << 16)
#define RCC_CFGR_PLLXTPRE (1u << 17)
#define RCC_CFGR_PLLMUL (15u << 18)
#define RCC_CFGR_USBPRE (1u << 22)
#define RCC_CFGR_MCO (7u << 24)

#define RCC_CSR_RMVF (1u << 24)

/* Clear bits of the ready and security interrupt flags: LSIRDYC..PLLRDYC (16..20), CSSC (23). */
#define RCC_CIR_ALL_CLEAR 0x009F0000u

/* Oscillator frequencies of the device and board. */
#define HSI_VALUE 8000000u /* internal RC oscillator */
#define HSE_VALUE 8000000u /* the board's crystal */

/* ---- IWDG -------------------------------------------------------------------------------- */
typedef struct {
    volatile uint32_t KR;  /* 0x00 key */
    volatile uint32_t PR;  /* 0x04 prescaler */
    volatile uint32_t RLR; /* 0x08 reload */
    volatile uint32_t SR;  /* 0x0C status */
} IWDG_Regs;
#define IWDG_REGS ((IWDG_Regs *)PERIPH_BASE_IWDG)

#define IWDG_KR_RELOAD 0xAAAAu
#define IWDG_KR_START 0xCCCCu
#define IWDG_RLR_RL 0x0FFFu

/* ---- FLASH interface ---------------------------------------------------------------------- */
typedef struct {
    volatile uint32_t ACR; /* 0x00 access control */
} FLASH_Regs;
#define FLASH_IF ((FLASH_Regs *)PERIPH_BASE_FLASH_IF)

#define FLASH_ACR_LATENCY (7u << 0)
#define FLASH_ACR_PRFTBE (1u << 4)

/* ---- GPIO --------------------------------------------------------------------------------- */
struct GPIO_Regs {
    volatile uint32_t CRL;  /* 0x00 configuration, pins 0..7, four bits each */
    volatile uint32_t CRH;  /* 0x04 configuration, pins 8..15 */
    volatile uint32_t IDR;  /* 0x08 input data */
    volatile uint32_t ODR;  /* 0x0C output data */
    volatile uint32_t BSRR; /* 0x10 bit set (low half) / reset (high half) */
    volatile uint32_t BRR;  /* 0x14 bit reset */
    volatile uint32_t LCKR; /* 0x18 */
};

/* ---- TIM2 --------------------------------------------------------------------------------- */
struct TIM_Regs {
    volatile uint32_t CR1;   /* 0x00 */
    volatile uint32_t CR2;   /* 0x04 */
    volatile uint32_t SMCR;  /* 0x08 */
    volatile uint32_t DIER;  /* 0x0C DMA/interrupt enable */
    volatile uint32_t SR;    /* 0x10 status */
    volatile uint32_t EGR;   /* 0x14 event generation */
    volatile uint32_t CCMR1; /* 0x18 */
    volatile uint32_t CCMR2; /* 0x1C */
    volatile uint32_t CCER;  /* 0x20 */
    volatile uint32_t CNT;   /* 0x24 counter */
    volatile uint32_t PSC;   /* 0x28 prescaler */
    volatile uint32_t ARR;   /* 0x2C auto-reload */
};

#define TIM_CR1_CEN (1u << 0)
#define TIM_CR1_DIR (1u << 4)
#define TIM_CR1_CMS (3u << 5)
#define TIM_CR1_CKD (3u << 8)
#define TIM_EGR_UG (1u << 0)
#define TIM_SR_UIF (1u << 0)

/* ---- USART -------------------------------------------------------------------------------- */
struct USART_Regs {
    volatile uint32_t SR;   /* 0x00 status */
    volatile uint32_t DR;   /* 0x04 data */
    volatile uint32_t BRR;  /* 0x08 baud rate: USARTDIV in 12.4 fixed point */
    volatile uint32_t CR1;  /* 0x0C */
    volatile uint32_t CR2;  /* 0x10 */
    volatile uint32_t CR3;  /* 0x14 */
    volatile uint32_t GTPR; /* 0x18 */
};

#define USART_CR1_RE (1u << 2)
#define USART_CR1_TE (1u << 3)
#define USART_CR1_PS (1u << 9)
#define USART_CR1_PCE (1u << 10)
#define USART_CR1_M (1u << 12)
#define USART_CR1_UE (1u << 13)
#define USART_CR2_STOP (3u << 12)
#define USART_CR3_RTSE (1u << 8)
#define USART_CR3_CTSE (1u << 9)

/* ---- Cortex-M3 system control block and NVIC ---------------------------------------------- */
typedef struct {
    volatile uint32_t CPUID; /* 0x00 */
    volatile uint32_t ICSR;  /* 0x04 */
    volatile uint32_t VTOR;  /* 0x08 vector table offset */
    volatile uint32_t AIRCR; /* 0x0C application interrupt and reset control */
} SCB_Regs;
#define SCB ((SCB_Regs *)0xE000ED00u)

#define SCB_AIRCR_VECTKEY (0x05FAu << 16) /* writes to AIRCR need this key */
#define SCB_AIRCR_PRIGROUP (7u << 8)
#define SCB_VTOR_TBLOFF 0x1FFFFF80u /* the table is aligned to 128 bytes */

#define NVIC_ISER ((volatile uint32_t *)0xE000E100u) /* set-enable, one bit per interrupt */
#define NVIC_IPR ((volatile uint8_t *)0xE000E400u)   /* priority, one byte per interrupt */
#define NVIC_PRIO_BITS 4u                            /* implemented bits, at the top of each byte */

#endif
