#include "regs.h"

void USART_Init(USART_TypeDef *USARTx, USART_InitTypeDef *USART_InitStruct) {
    RCC_ClocksTypeDef clocks;
    uint32_t pclk;
    uint32_t baud = USART_InitStruct->USART_BaudRate;

    USARTx->CR2 = (USARTx->CR2 & ~USART_CR2_STOP) | USART_InitStruct->USART_StopBits;
    USARTx->CR1 =
        (USARTx->CR1 & ~(USART_CR1_M | USART_CR1_PCE | USART_CR1_PS | USART_CR1_TE | USART_CR1_RE)) |
        USART_InitStruct->USART_WordLength | USART_InitStruct->USART_Parity | USART_InitStruct->USART_Mode;
    USARTx->CR3 =
        (USARTx->CR3 & ~(USART_CR3_RTSE | USART_CR3_CTSE)) | USART_InitStruct->USART_HardwareFlowControl;

    /* USART1 hangs on APB2. */
    RCC_GetClocksFreq(&clocks);
    pclk = clocks.PCLK2_Frequency;
    /* BRR holds USARTDIV = pclk / (16 * baud) with four fraction bits, that is pclk / baud; adding
       half the rate first rounds to the nearest value (72 MHz / 115200 = 625 exactly). */
    USARTx->BRR = (pclk + baud / 2u) / baud;
}

void USART_Cmd(USART_TypeDef *USARTx, FunctionalState NewState) {
    if (NewState != DISABLE) {
        USARTx->CR1 |= USART_CR1_UE;
    } else {
        USARTx->CR1 &= ~USART_CR1_UE;
    }
}

void USART_ITConfig(USART_TypeDef *USARTx, uint16_t USART_IT, FunctionalState NewState) {
    if (NewState != DISABLE) {
        USARTx->CR1 |= USART_IT;
    } else {
        USARTx->CR1 &= ~(uint32_t)USART_IT;
    }
}

void USART_SendData(USART_TypeDef *USARTx, uint16_t Data) {
    /* Nine data bits at most. */
    USARTx->DR = Data & 0x01FFu;
}

uint16_t USART_ReceiveData(USART_TypeDef *USARTx) {
    return (uint16_t)(USARTx->DR & 0x01FFu);
}

FlagStatus USART_GetFlagStatus(USART_TypeDef *USARTx, uint16_t USART_FLAG) {
    return (USARTx->SR & USART_FLAG) != 0u ? SET : RESET;
}

ITStatus USART_GetITStatus(USART_TypeDef *USARTx, uint16_t USART_IT) {
    return ((USARTx->SR & USART_IT) != 0u && (USARTx->CR1 & USART_IT) != 0u) ? SET : RESET;
}
