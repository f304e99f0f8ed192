#include "usart.h"

#include "platform.h"

volatile uint8_t Usart1_R_Buff[USART1_REC_MAXLEN];
volatile uint16_t Usart1_R_Count;
volatile uint16_t Usart1_R_Start;
volatile USART1_Error_Counts Usart1_Errors;
volatile uint8_t Usart1_R_dly;
volatile uint8_t Usart1_R_Finish;

/* The rate given at set-up, which the divisor is recomputed for when the clock changes. */
static uint32_t Usart1_Baud;

/* 8 data bits, no parity, one stop bit, receiver and transmitter, at Usart1_Baud from the bus
   clock in use. */
static void USART1_Line_Config(void) {
    USART_InitTypeDef USART_InitStructure;

    USART_InitStructure.USART_BaudRate = Usart1_Baud;
    USART_InitStructure.USART_WordLength = USART_WordLength_8b;
    USART_InitStructure.USART_StopBits = USART_StopBits_1;
    USART_InitStructure.USART_Parity = USART_Parity_No;
    USART_InitStructure.USART_HardwareFlowControl = USART_HardwareFlowControl_None;
    USART_InitStructure.USART_Mode = USART_Mode_Rx | USART_Mode_Tx;
    USART_Init(USART1, &USART_InitStructure);
}

void USART1_Init_Config(uint32_t baud) {
    GPIO_InitTypeDef GPIO_InitStructure;
    NVIC_InitTypeDef NVIC_InitStructure;

    RCC_APB2PeriphClockCmd(RCC_APB2Periph_USART1 | RCC_APB2Periph_GPIOA | RCC_APB2Periph_AFIO, ENABLE);

    /* PA9: USART1_TX, alternate function push-pull. */
    GPIO_InitStructure.GPIO_Pin = GPIO_Pin_9;
    GPIO_InitStructure.GPIO_Speed = GPIO_Speed_50MHz;
    GPIO_InitStructure.GPIO_Mode = GPIO_Mode_AF_PP;
    GPIO_Init(GPIOA, &GPIO_InitStructure);

    /* PA10: USART1_RX, floating input. */
    GPIO_InitStructure.GPIO_Pin = GPIO_Pin_10;
    GPIO_InitStructure.GPIO_Mode = GPIO_Mode_IN_FLOATING;
    GPIO_Init(GPIOA, &GPIO_InitStructure);

    Usart1_Baud = baud;
    USART1_Line_Config();

    USART1_Buff_ClearAll();

    /* Below the timer: the 1 ms tick may interrupt the receive handler, never the reverse. */
    NVIC_InitStructure.NVIC_IRQChannel = USART1_IRQn;
    NVIC_InitStructure.NVIC_IRQChannelPreemptionPriority = 1;
    NVIC_InitStructure.NVIC_IRQChannelSubPriority = 0;
    NVIC_InitStructure.NVIC_IRQChannelCmd = ENABLE;
    NVIC_Init(&NVIC_InitStructure);

    USART_ITConfig(USART1, USART_IT_RXNE, ENABLE);
    USART_Cmd(USART1, ENABLE);
}

void USART1_Baud_Update(void) {
    /* USART_Init rewrites the divisor and the frame format with the same values; the enable and
       interrupt bits stay as they are. */
    USART1_Line_Config();
}

void USART1_SendData(const uint8_t *buff, uint16_t len) {
    uint16_t i;

    for (i = 0; i < len; i++) {
        while (USART_GetFlagStatus(USART1, USART_FLAG_TXE) == RESET) {
        }
        USART_SendData(USART1, buff[i]);
    }
}

/* The receive handler stores one byte per interrupt. Main-loop code that rewrites the receive state
   masks the receive interrupt (RXNEIE) meanwhile, for a few instructions: a byte that completes
   then waits in the data register and is stored as soon as the interrupt is unmasked, long before
   the next one (87 us at 115200 baud) could overrun it, even on the internal 8 MHz clock. */

/* Position in the ring of the n-th byte after its start. */
static uint16_t Ring_Index(uint16_t n) {
    /* The capacity is a power of two: the remainder wraps the index. */
    return (uint16_t)((Usart1_R_Start + n) % USART1_REC_MAXLEN);
}

void USART1_Buff_ClearAll(void) {
    USART_ITConfig(USART1, USART_IT_RXNE, DISABLE);
    Usart1_R_Start = 0;
    Usart1_R_Count = 0;
    Usart1_R_Buff[0] = 0;
    /* The countdown goes before the flag: a tick in between then finds nothing left to finish. */
    Usart1_R_dly = 0;
    Usart1_R_Finish = 0;
    USART_ITConfig(USART1, USART_IT_RXNE, ENABLE);
}

const uint8_t *USART1_Waiting(uint16_t offset, uint16_t len, uint16_t *run) {
    uint16_t at = Ring_Index(offset);
    uint16_t to_end = (uint16_t)(USART1_REC_MAXLEN - at);

    *run = len < to_end ? len : to_end;
    return (const uint8_t *)&Usart1_R_Buff[at];
}

void USART1_Frame_Release(uint16_t len) {
    uint16_t rest;

    USART_ITConfig(USART1, USART_IT_RXNE, DISABLE);
    Usart1_R_Start = Ring_Index(len);
    /* The count only grows while a frame goes out, so it is at least len. */
    rest = (uint16_t)(Usart1_R_Count - len);
    Usart1_R_Count = rest;
    if (rest == 0) {
        /* Nothing follows: a countdown still running (after a frame ended by size) has no frame. */
        Usart1_R_dly = 0;
    }
    Usart1_R_Finish = 0;
    /* The bytes that arrived meanwhile form a finished frame already when they are enough of them,
       or when their gap ran out before the flag was cleared above; otherwise the tick finishes them. */
    if (rest >= USART1_FRAME_MAX || (rest > 0 && Usart1_R_dly == 0)) {
        Usart1_R_Finish = 1;
    }
    USART_ITConfig(USART1, USART_IT_RXNE, ENABLE);
}

void USART1_IRQHandler(void) {
    FlagStatus received = USART_GetFlagStatus(USART1, USART_FLAG_RXNE);
    FlagStatus overrun = USART_GetFlagStatus(USART1, USART_FLAG_ORE);
    uint8_t byte;
    uint16_t count;
    uint16_t at;

    /* The interrupt comes with RXNE or with ORE; anything else is not for this handler. */
    if (received == RESET && overrun == RESET) {
        return;
    }
    if (overrun == SET) {
        Usart1_Errors.Overrun++;
    }
    if (USART_GetFlagStatus(USART1, USART_FLAG_FE) == SET) {
        Usart1_Errors.Framing++;
    }
    if (USART_GetFlagStatus(USART1, USART_FLAG_NE) == SET) {
        Usart1_Errors.Noise++;
    }
    /* Reading the data register after the status register clears RXNE and the error flags. */
    byte = (uint8_t)USART_ReceiveData(USART1);
    if (received == RESET) {
        return; /* an overrun flag alone: no byte came with it */
    }
    count = Usart1_R_Count;
    /* One cell always keeps the terminating zero; a byte for a full buffer is dropped. */
    if (count < USART1_REC_MAXLEN - 1u) {
        at = Ring_Index(count);
        Usart1_R_Buff[at] = byte;
        count++;
        Usart1_R_Buff[Ring_Index(count)] = 0;
        Usart1_R_Count = count;
    }
    if (count >= USART1_FRAME_MAX) {
        Usart1_R_Finish = 1;
    }
    Usart1_R_dly = USART1_FRAME_GAP_MS;
}
