#include "regs.h"

void TIM_TimeBaseInit(TIM_TypeDef *TIMx, TIM_TimeBaseInitTypeDef *TIM_TimeBaseInitStruct) {
    TIMx->CR1 = (TIMx->CR1 & ~(TIM_CR1_DIR | TIM_CR1_CMS | TIM_CR1_CKD)) |
                TIM_TimeBaseInitStruct->TIM_CounterMode | TIM_TimeBaseInitStruct->TIM_ClockDivision;
    TIMx->ARR = TIM_TimeBaseInitStruct->TIM_Period;
    TIMx->PSC = TIM_TimeBaseInitStruct->TIM_Prescaler;
    /* The prescaler is buffered: an update event loads it now. That event also sets UIF, which is
       cleared so that the first interrupt marks a whole period. */
    TIMx->EGR = TIM_EGR_UG;
    TIMx->SR = ~TIM_SR_UIF;
}

void TIM_ITConfig(TIM_TypeDef *TIMx, uint16_t TIM_IT, FunctionalState NewState) {
    if (NewState != DISABLE) {
        TIMx->DIER |= TIM_IT;
    } else {
        TIMx->DIER &= ~(uint32_t)TIM_IT;
    }
}

void TIM_Cmd(TIM_TypeDef *TIMx, FunctionalState NewState) {
    if (NewState != DISABLE) {
        TIMx->CR1 |= TIM_CR1_CEN;
    } else {
        TIMx->CR1 &= ~TIM_CR1_CEN;
    }
}

ITStatus TIM_GetITStatus(TIM_TypeDef *TIMx, uint16_t TIM_IT) {
    return ((TIMx->SR & TIM_IT) != 0u && (TIMx->DIER & TIM_IT) != 0u) ? SET : RESET;
}

void TIM_ClearITPendingBit(TIM_TypeDef *TIMx, uint16_t TIM_IT) {
    /* Status bits clear by writing 0; writing 1 leaves them. */
    TIMx->SR = ~(uint32_t)TIM_IT;
}
