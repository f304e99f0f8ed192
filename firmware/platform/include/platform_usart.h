/* Universal synchronous asynchronous receiver transmitter (USART1), asynchronous mode. */
#ifndef PLATFORM_USART_H
#define PLATFORM_USART_H

#include "platform_types.h"

typedef struct USART_Regs USART_TypeDef;
#define USART1 ((USART_TypeDef *)PERIPH_BASE_USART1)

#define USART_WordLength_8b ((uint16_t)0x0000) /* USART_CR1 M = 0 */
#define USART_WordLength_9b ((uint16_t)0x1000) /* USART_CR1 M = 1 */

#define USART_StopBits_1 ((uint16_t)0x0000) /* USART_CR2 STOP[13:12] = 00 */
#define USART_StopBits_2 ((uint16_t)0x2000) /* USART_CR2 STOP[13:12] = 10 */

#define USART_Parity_No ((uint16_t)0x0000)   /* USART_CR1 PCE = 0 */
#define USART_Parity_Even ((uint16_t)0x0400) /* PCE = 1, PS = 0 */
#define USART_Parity_Odd ((uint16_t)0x0600)  /* PCE = 1, PS = 1 */

#define USART_Mode_Rx ((uint16_t)0x0004) /* USART_CR1 RE */
#define USART_Mode_Tx ((uint16_t)0x0008) /* USART_CR1 TE */

#define USART_HardwareFlowControl_None ((uint16_t)0x0000) /* USART_CR3 RTSE = CTSE = 0 */

/* USART_SR flags. */
#define USART_FLAG_FE ((uint16_t)0x0002)
#define USART_FLAG_NE ((uint16_t)0x0004)
#define USART_FLAG_ORE ((uint16_t)0x0008)
#define USART_FLAG_RXNE ((uint16_t)0x0020)
#define USART_FLAG_TC ((uint16_t)0x0040)
#define USART_FLAG_TXE ((uint16_t)0x0080)

/* Interrupts: the USART_CR1 enable bit, which sits at the same position as its flag in USART_SR. */
#define USART_IT_RXNE ((uint16_t)0x0020) /* RXNEIE / RXNE */
#define USART_IT_TC ((uint16_t)0x0040)   /* TCIE / TC */
#define USART_IT_TXE ((uint16_t)0x0080)  /* TXEIE / TXE */

typedef struct {
    uint32_t USART_BaudRate;
    uint16_t USART_WordLength;
    uint16_t USART_StopBits;
    uint16_t USART_Parity;
    uint16_t USART_Mode;
    uint16_t USART_HardwareFlowControl;
} USART_InitTypeDef;

void USART_Init(USART_TypeDef *USARTx, USART_InitTypeDef *USART_InitStruct);
void USART_Cmd(USART_TypeDef *USARTx, FunctionalState NewState);
void USART_ITConfig(USART_TypeDef *USARTx, uint16_t USART_IT, FunctionalState NewState);
void USART_SendData(USART_TypeDef *USARTx, uint16_t Data);
uint16_t USART_ReceiveData(USART_TypeDef *USARTx);
FlagStatus USART_GetFlagStatus(USART_TypeDef *USARTx, uint16_t USART_FLAG);
ITStatus USART_GetITStatus(USART_TypeDef *USARTx, uint16_t USART_IT);

#endif
