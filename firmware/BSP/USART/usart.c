#include "usart.h"

#include "platform.h"

volatile uint8_t Usart1_R_Buff[USART1_REC_MAXLEN];
volatile uint16_t Usart1_R_Count;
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
   masks the receive interrupt (RXNEIE) meanwhile; a byte that completes then waits in the data
   register and is stored as soon as the interrupt is unmasked. Each such section is shorter than
   one character time (87 us at 115200 baud), so no byte is overrun: the longest moves the bytes
   behind a forwarded frame, at most about 300 while the echo keeps up, in some 40 us at 72 MHz. */

void USART1_Buff_ClearAll(void) {
    USART_ITConfig(USART1, USART_IT_RXNE, DISABLE);
    Usart1_R_Count = 0;
    Usart1_R_Buff[0] = 0;
    /* The countdown goes before the flag: a tick in between then finds nothing left to finish. */
    Usart1_R_dly = 0;
    Usart1_R_Finish = 0;
    USART_ITConfig(USART1, USART_IT_RXNE, ENABLE);
}

void USART1_Frame_Release(uint16_t len) {
    uint16_t rest;
    uint16_t i;

    USART_ITConfig(USART1, USART_IT_RXNE, DISABLE);
    /* The count only grows while a frame goes out, so it is at least len. */
    rest = (uint16_t)(Usart1_R_Count - len);
    for (i = 0; i < rest; i++) {
        Usart1_R_Buff[i] = Usart1_R_Buff[len + i];
    }
    Usart1_R_Buff[rest] = 0;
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
    uint8_t byte;
    uint16_t count;

    if (USART_GetITStatus(USART1, USART_IT_RXNE) != RESET) {
        /* Reading the data register clears RXNE (and an overrun flag that came with it). */
        byte = (uint8_t)USART_ReceiveData(USART1);
        count = Usart1_R_Count;
        /* The last cell always keeps the terminating zero; a byte for a full buffer is dropped. */
        if (count < USART1_REC_MAXLEN - 1u) {
            Usart1_R_Buff[count] = byte;
            count++;
            Usart1_R_Buff[count] = 0;
            Usart1_R_Count = count;
        }
        if (count >= USART1_FRAME_MAX) {
            Usart1_R_Finish = 1;
        }
        Usart1_R_dly = USART1_FRAME_GAP_MS;
    }
}
