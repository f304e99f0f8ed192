/* The emulator's self-check image: echoes what USART1 receives and counts the overruns it sees.
 * A first byte 'M' makes it mask the receive interrupt for 1 ms every 5 ms, as a careless
 * main loop would: under a stream the receiver then overruns and bytes are lost. '?' asks for
 * the count and the cause of the last reset, answered as "ORE <n> <P|W|S>\n" (power-on, watchdog,
 * software). 'H' makes it hang without reloading its watchdog, which resets it after 100 ms. It
 * runs on the internal 8 MHz clock, with TIM2 ticking every millisecond. */
#include <stdint.h>

#include "platform.h"

static volatile uint32_t Ticks;
static volatile uint32_t Overruns;
static volatile uint8_t Masking;
static volatile uint8_t Report_Wanted;
static volatile uint8_t Hang_Wanted;
static uint8_t Reset_Letter;
/* Received bytes on their way back; the 8-bit indexes wrap at the ring's size. */
static volatile uint8_t Ring[256];
static volatile uint8_t Ring_Head;
static volatile uint8_t Ring_Tail;

void TIM2_IRQHandler(void);
void USART1_IRQHandler(void);

void TIM2_IRQHandler(void) {
    if (TIM_GetITStatus(TIM2, TIM_IT_Update) == SET) {
        TIM_ClearITPendingBit(TIM2, TIM_IT_Update);
        Ticks++;
    }
}

void USART1_IRQHandler(void) {
    uint8_t byte;

    if (USART_GetFlagStatus(USART1, USART_FLAG_ORE) == SET) {
        Overruns++;
    }
    /* Reading DR after SR clears RXNE and ORE. */
    byte = (uint8_t)USART_ReceiveData(USART1);
    if (byte == 'M') {
        Masking = 1;
    } else if (byte == '?') {
        Report_Wanted = 1;
    } else if (byte == 'H') {
        Hang_Wanted = 1;
    } else {
        Ring[Ring_Head] = byte;
        Ring_Head++;
    }
}

static void Send(uint8_t byte) {
    while (USART_GetFlagStatus(USART1, USART_FLAG_TXE) == RESET) {
    }
    USART_SendData(USART1, byte);
}

static void Send_Report(void) {
    char digits[10];
    uint32_t n = Overruns;
    int count = 0;

    Send('O');
    Send('R');
    Send('E');
    Send(' ');
    do {
        digits[count++] = (char)('0' + n % 10u);
        n /= 10u;
    } while (n > 0u);
    while (count > 0) {
        Send((uint8_t)digits[--count]);
    }
    Send(' ');
    Send(Reset_Letter);
    Send('\n');
}

/* Waits until the tick has moved on once. */
static void Next_Tick(void) {
    uint32_t start = Ticks;
    while (Ticks == start) {
    }
}

static void Setup(void) {
    GPIO_InitTypeDef gpio;
    USART_InitTypeDef usart;
    NVIC_InitTypeDef nvic;
    TIM_TimeBaseInitTypeDef tim;

    RCC_APB2PeriphClockCmd(RCC_APB2Periph_USART1 | RCC_APB2Periph_GPIOA | RCC_APB2Periph_AFIO, ENABLE);
    RCC_APB1PeriphClockCmd(RCC_APB1Periph_TIM2, ENABLE);

    gpio.GPIO_Pin = GPIO_Pin_9;
    gpio.GPIO_Speed = GPIO_Speed_50MHz;
    gpio.GPIO_Mode = GPIO_Mode_AF_PP;
    GPIO_Init(GPIOA, &gpio);
    gpio.GPIO_Pin = GPIO_Pin_10;
    gpio.GPIO_Mode = GPIO_Mode_IN_FLOATING;
    GPIO_Init(GPIOA, &gpio);

    usart.USART_BaudRate = 115200;
    usart.USART_WordLength = USART_WordLength_8b;
    usart.USART_StopBits = USART_StopBits_1;
    usart.USART_Parity = USART_Parity_No;
    usart.USART_HardwareFlowControl = USART_HardwareFlowControl_None;
    usart.USART_Mode = USART_Mode_Rx | USART_Mode_Tx;
    USART_Init(USART1, &usart);

    NVIC_PriorityGroupConfig(NVIC_PriorityGroup_1);
    nvic.NVIC_IRQChannel = TIM2_IRQn;
    nvic.NVIC_IRQChannelPreemptionPriority = 0;
    nvic.NVIC_IRQChannelSubPriority = 0;
    nvic.NVIC_IRQChannelCmd = ENABLE;
    NVIC_Init(&nvic);
    nvic.NVIC_IRQChannel = USART1_IRQn;
    nvic.NVIC_IRQChannelPreemptionPriority = 1;
    NVIC_Init(&nvic);

    /* 8 MHz / (799 + 1) = 10 kHz; an update every 9 + 1 counts: 1 ms. */
    tim.TIM_Prescaler = 799;
    tim.TIM_CounterMode = TIM_CounterMode_Up;
    tim.TIM_Period = 9;
    tim.TIM_ClockDivision = TIM_CKD_DIV1;
    tim.TIM_RepetitionCounter = 0;
    TIM_TimeBaseInit(TIM2, &tim);
    TIM_ITConfig(TIM2, TIM_IT_Update, ENABLE);
    TIM_Cmd(TIM2, ENABLE);

    USART_ITConfig(USART1, USART_IT_RXNE, ENABLE);
    USART_Cmd(USART1, ENABLE);
}

int main(void) {
    uint32_t next_mask = 0;

    Reset_Letter = RCC_GetFlagStatus(RCC_FLAG_IWDGRST) == SET  ? 'W'
                   : RCC_GetFlagStatus(RCC_FLAG_SFTRST) == SET ? 'S'
                                                               : 'P';
    RCC_ClearFlag();
    /* 40 kHz / 4 = 10 kHz: 1000 counts are 100 ms. */
    IWDG_WriteAccessCmd(IWDG_WriteAccess_Enable);
    IWDG_SetPrescaler(IWDG_Prescaler_4);
    IWDG_SetReload(999);
    IWDG_ReloadCounter();
    IWDG_Enable();
    Setup();
    for (;;) {
        if (Hang_Wanted == 0u) {
            IWDG_ReloadCounter();
        }
        if (Ring_Tail != Ring_Head) {
            Send(Ring[Ring_Tail]);
            Ring_Tail++;
        }
        if (Report_Wanted != 0u) {
            Report_Wanted = 0;
            Send_Report();
        }
        if (Masking != 0u && Ticks >= next_mask) {
            /* From one tick edge to the next: 1 ms, 11.5 character times at 115200 baud. */
            Next_Tick();
            USART_ITConfig(USART1, USART_IT_RXNE, DISABLE);
            Next_Tick();
            USART_ITConfig(USART1, USART_IT_RXNE, ENABLE);
            next_mask = Ticks + 5u;
        }
    }
}
