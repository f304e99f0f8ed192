/* Nested vectored interrupt controller and the vector table's location. */
#ifndef PLATFORM_NVIC_H
#define PLATFORM_NVIC_H

#include "platform_types.h"

/* Device interrupt numbers (position in the vector table after the 16 system entries). */
typedef enum {
    TIM2_IRQn = 28,
    USART1_IRQn = 37,
} IRQn_Type;

/* Base addresses for the vector table offset register. */
#define NVIC_VectTab_RAM 0x20000000u
#define NVIC_VectTab_FLASH 0x08000000u

/* SCB_AIRCR PRIGROUP[10:8]: how the 4 implemented priority bits split into pre-emption priority
   (upper part) and sub-priority (lower part). */
#define NVIC_PriorityGroup_0 0x00000700u /* 0 bits pre-emption, 4 bits sub-priority */
#define NVIC_PriorityGroup_1 0x00000600u /* 1 bit pre-emption, 3 bits sub-priority */
#define NVIC_PriorityGroup_2 0x00000500u /* 2 bits pre-emption, 2 bits sub-priority */
#define NVIC_PriorityGroup_3 0x00000400u /* 3 bits pre-emption, 1 bit sub-priority */
#define NVIC_PriorityGroup_4 0x00000300u /* 4 bits pre-emption, 0 bits sub-priority */

typedef struct {
    uint8_t NVIC_IRQChannel;
    uint8_t NVIC_IRQChannelPreemptionPriority;
    uint8_t NVIC_IRQChannelSubPriority;
    FunctionalState NVIC_IRQChannelCmd;
} NVIC_InitTypeDef;

void NVIC_SetVectorTable(uint32_t NVIC_VectTab, uint32_t Offset);
void NVIC_PriorityGroupConfig(uint32_t NVIC_PriorityGroup);
void NVIC_Init(NVIC_InitTypeDef *NVIC_InitStruct);

/* Interrupt service routines the firmware provides, at their places in the vector table. */
void NMI_Handler(void); /* the clock security system's failure report among others */
void TIM2_IRQHandler(void);
void USART1_IRQHandler(void);

#endif
