/* General-purpose timers (TIM2): time base and update interrupt. */
#ifndef PLATFORM_TIM_H
#define PLATFORM_TIM_H

#include "platform_types.h"

typedef struct TIM_Regs TIM_TypeDef;
#define TIM2 ((TIM_TypeDef *)PERIPH_BASE_TIM2)

/* TIMx_CR1 DIR (bit 4) and CMS[6:5]. */
#define TIM_CounterMode_Up ((uint16_t)0x0000)
#define TIM_CounterMode_Down ((uint16_t)0x0010)

/* TIMx_CR1 CKD[9:8]: dead-time and filter clock division. */
#define TIM_CKD_DIV1 ((uint16_t)0x0000)
#define TIM_CKD_DIV2 ((uint16_t)0x0100)

/* TIMx_DIER enable bits, which sit at the same positions as their flags in TIMx_SR. */
#define TIM_IT_Update ((uint16_t)0x0001) /* UIE / UIF */

typedef struct {
    uint16_t TIM_Prescaler; /* counter clock = timer clock / (TIM_Prescaler + 1) */
    uint16_t TIM_CounterMode;
    uint16_t TIM_Period; /* auto-reload value: an update every TIM_Period + 1 counts */
    uint16_t TIM_ClockDivision;
    uint8_t TIM_RepetitionCounter; /* advanced timers only; ignored by TIM2 */
} TIM_TimeBaseInitTypeDef;

void TIM_TimeBaseInit(TIM_TypeDef *TIMx, TIM_TimeBaseInitTypeDef *TIM_TimeBaseInitStruct);
void TIM_ITConfig(TIM_TypeDef *TIMx, uint16_t TIM_IT, FunctionalState NewState);
void TIM_Cmd(TIM_TypeDef *TIMx, FunctionalState NewState);
ITStatus TIM_GetITStatus(TIM_TypeDef *TIMx, uint16_t TIM_IT);
void TIM_ClearITPendingBit(TIM_TypeDef *TIMx, uint16_t TIM_IT);

#endif
