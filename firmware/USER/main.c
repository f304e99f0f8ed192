#include "main.h"

#include "Linkmod.h"
#include "platform.h"
#include "usart.h"

volatile uint32_t Timer2_Counter;
volatile uint32_t Send_Delay_Counter;
volatile uint8_t Reset_Cause;

_Static_assert(sizeof(GREETING) - 1 == GREETING_LEN, "the greeting's length");
static const uint8_t Greeting[GREETING_LEN] = GREETING;

/* What the reply to the link query (LINKSTAT) holds once the link is up. */
#define LINK_UP "+LINKSTAT:3\r\n"
/* The link wait's pause between a reply window and the next query, and the whole period. */
#define LINK_QUERY_PAUSE_MS 100u
#define LINK_QUERY_PERIOD_MS 400u
#define DRAIN_ROUNDS_MAX 5u

/* Polls of a clock flag before the clock counts as failed: the PLL locks within 200 us and the
   switch takes a few cycles, while each poll takes at least 8 cycles of the 8 MHz clock. */
#define CLOCK_POLLS 10000u

/* The watchdog's counter runs at 40 kHz / 64 = 625 Hz: 625 counts make one second without a
   reload before it resets the device, far longer than any pass of the loop or step of a wait. */
#define WATCHDOG_RELOAD 625u

/* Polls until the flag is set; false when it did not come within CLOCK_POLLS. */
static uint8_t Wait_For_Pll_Ready(void) {
    uint32_t polls;

    for (polls = 0; polls < CLOCK_POLLS; polls++) {
        if (RCC_GetFlagStatus(RCC_FLAG_PLLRDY) != RESET) {
            return 1;
        }
    }
    return 0;
}

/* Polls until the PLL drives the system clock (0x08); false when it did not within CLOCK_POLLS. */
static uint8_t Wait_For_Pll_Clock(void) {
    uint32_t polls;

    for (polls = 0; polls < CLOCK_POLLS; polls++) {
        if (RCC_GetSYSCLKSource() == 0x08) {
            return 1;
        }
    }
    return 0;
}

void Keep_Reset_Cause(void) {
    if (RCC_GetFlagStatus(RCC_FLAG_IWDGRST) == SET) {
        Reset_Cause = RESET_CAUSE_WATCHDOG;
    } else if (RCC_GetFlagStatus(RCC_FLAG_SFTRST) == SET) {
        Reset_Cause = RESET_CAUSE_SOFTWARE;
    } else if (RCC_GetFlagStatus(RCC_FLAG_PORRST) == SET) {
        Reset_Cause = RESET_CAUSE_POWER_ON;
    } else {
        Reset_Cause = RESET_CAUSE_PIN;
    }
    /* The flags would otherwise tell the next start about this one too. */
    RCC_ClearFlag();
}

void Watchdog_Start(void) {
    IWDG_WriteAccessCmd(IWDG_WriteAccess_Enable);
    IWDG_SetPrescaler(IWDG_Prescaler_64);
    IWDG_SetReload(WATCHDOG_RELOAD);
    IWDG_ReloadCounter();
    IWDG_Enable();
}

void RCC_Configuration(void) {
    ErrorStatus HSEStartUpStatus;

    RCC_DeInit();
    RCC_HSEConfig(RCC_HSE_ON);
    HSEStartUpStatus = RCC_WaitForHSEStartUp();

    /* Without the crystal the device stays on its internal 8 MHz oscillator. */
    if (HSEStartUpStatus == SUCCESS) {
        /* Two flash wait states for a 72 MHz system clock. */
        FLASH_PrefetchBufferCmd(FLASH_PrefetchBuffer_Enable);
        FLASH_SetLatency(FLASH_Latency_2);

        /* AHB 72 MHz, APB2 72 MHz, APB1 36 MHz (its limit). */
        RCC_HCLKConfig(RCC_SYSCLK_Div1);
        RCC_PCLK2Config(RCC_HCLK_Div1);
        RCC_PCLK1Config(RCC_HCLK_Div2);

        /* PLL: 8 MHz crystal times 9 = 72 MHz. */
        RCC_PLLConfig(RCC_PLLSource_HSE_Div1, RCC_PLLMul_9);
        RCC_PLLCmd(ENABLE);
        if (Wait_For_Pll_Ready() != 0) {
            RCC_SYSCLKConfig(RCC_SYSCLKSource_PLLCLK);
        }
        if (Wait_For_Pll_Clock() == 0) {
            /* A PLL that does not lock or take over counts as a failed crystal: back to the
               internal 8 MHz oscillator, with the PLL and the crystal off. */
            RCC_SYSCLKConfig(RCC_SYSCLKSource_HSI);
            RCC_PLLCmd(DISABLE);
            RCC_HSEConfig(RCC_HSE_OFF);
            return;
        }

        RCC_ClockSecuritySystemCmd(ENABLE);

        RCC_APB1PeriphClockCmd(RCC_APB1Periph_TIM2, ENABLE);
        RCC_APB2PeriphClockCmd(RCC_APB2Periph_AFIO | RCC_APB2Periph_GPIOA | RCC_APB2Periph_GPIOB |
                                   RCC_APB2Periph_GPIOC | RCC_APB2Periph_GPIOD,
                               ENABLE);
    }
}

/* The clock security system found the crystal stopped: the hardware has switched the system clock
   to the internal 8 MHz oscillator (the PLL is off with its source), so the tick and everything it
   times run nine times slower. The serial line keeps its rate: USART1's divisor is recomputed for
   the clock in use. The NMI repeats until its flag is cleared. */
void NMI_Handler(void) {
    if (RCC_GetITStatus(RCC_IT_CSS) != RESET) {
        RCC_ClearITPendingBit(RCC_IT_CSS);
        USART1_Baud_Update();
    }
}

void NVIC_Configuration(void) {
    NVIC_InitTypeDef NVIC_InitStructure;

    NVIC_SetVectorTable(NVIC_VectTab_FLASH, 0);
    NVIC_PriorityGroupConfig(NVIC_PriorityGroup_1);

    /* The tick has the higher pre-emption priority: it may interrupt the receive handler. */
    NVIC_InitStructure.NVIC_IRQChannel = TIM2_IRQn;
    NVIC_InitStructure.NVIC_IRQChannelPreemptionPriority = 0;
    NVIC_InitStructure.NVIC_IRQChannelSubPriority = 0;
    NVIC_InitStructure.NVIC_IRQChannelCmd = ENABLE;
    NVIC_Init(&NVIC_InitStructure);

    NVIC_InitStructure.NVIC_IRQChannel = USART1_IRQn;
    NVIC_InitStructure.NVIC_IRQChannelPreemptionPriority = 1;
    NVIC_InitStructure.NVIC_IRQChannelSubPriority = 0;
    NVIC_InitStructure.NVIC_IRQChannelCmd = ENABLE;
    NVIC_Init(&NVIC_InitStructure);
}

void Timer2_Init_Config(void) {
    TIM_TimeBaseInitTypeDef TIM_TimeBaseStructure;

    RCC_APB1PeriphClockCmd(RCC_APB1Periph_TIM2, ENABLE);

    /* 72 MHz timer clock / (7199 + 1) = 10 kHz; an update every 9 + 1 counts: 1 ms. */
    TIM_TimeBaseStructure.TIM_Prescaler = 7199;
    TIM_TimeBaseStructure.TIM_CounterMode = TIM_CounterMode_Up;
    TIM_TimeBaseStructure.TIM_Period = 9;
    TIM_TimeBaseStructure.TIM_ClockDivision = TIM_CKD_DIV1;
    TIM_TimeBaseStructure.TIM_RepetitionCounter = 0;
    TIM_TimeBaseInit(TIM2, &TIM_TimeBaseStructure);

    TIM_ITConfig(TIM2, TIM_IT_Update, ENABLE);
    TIM_Cmd(TIM2, ENABLE);
}

void TIM2_IRQHandler(void) {
    if (TIM_GetITStatus(TIM2, TIM_IT_Update) == SET) {
        TIM_ClearITPendingBit(TIM2, TIM_IT_Update);
        Timer2_Counter++;
        Send_Delay_Counter++;
        if (Usart1_R_dly > 0) {
            Usart1_R_dly--;
            if (Usart1_R_dly == 0) {
                Usart1_R_Finish = 1;
            }
        }
    }
}

void Delay(uint32_t d) {
    Timer2_Counter = 0;
    while (Timer2_Counter < d) {
        IWDG_ReloadCounter();
    }
}

void Link_Wait(void) {
    /* Each attempt takes about 400 ms: the 300 ms reply window and a 100 ms pause. A reply that
       comes after the window counts too: in the pause it is found after it, in the next window by
       the next attempt. */
    while (Linkmod_Send_Com(LINKSTAT, LINK_UP) == 0) {
        Delay(LINK_QUERY_PAUSE_MS);
        if (Hand((const uint8_t *)Usart1_R_Buff, LINK_UP) != 0) {
            break;
        }
    }
}

void Drain_Configuration_Replies(void) {
    uint8_t rounds = 0;

    /* Replies still on their way belong to configuration mode; in data mode they would be echoed
       to the network peer as data. They are dropped until the line has been quiet for a whole
       query period, the latest a reply is still looked for; a module that never stops talking is
       given a few periods. The buffer is emptied before data mode begins, not after: the peer's
       first bytes may arrive within the 50 ms that the mode switch waits, and they must be kept. */
    do {
        USART1_Buff_ClearAll();
        Delay(LINK_QUERY_PERIOD_MS);
        rounds++;
    } while (Usart1_R_Count != 0 && rounds < DRAIN_ROUNDS_MAX);
    USART1_Buff_ClearAll();
}

void Main_Loop_Pass(void) {
    uint16_t len;
    uint16_t sent;
    uint16_t run;
    const uint8_t *part;

    IWDG_ReloadCounter();
    if (Usart1_R_Finish == 1) {
        /* The frame is what the buffer holds now, at most USART1_FRAME_MAX bytes, in one or (around
           the ring's end) two pieces; bytes that arrive while it goes out are stored behind it and
           stay for the next frame. Bytes that piled up while the loop did not run (a stream that
           began during the switch to data mode) go out a frame at a time: a longer frame would let
           as many more arrive meanwhile and overflow the buffer. */
        len = Usart1_R_Count;
        if (len > USART1_FRAME_MAX) {
            len = USART1_FRAME_MAX;
        }
        for (sent = 0; sent < len; sent = (uint16_t)(sent + run)) {
            part = USART1_Waiting(sent, (uint16_t)(len - sent), &run);
            Linkmod_Send_Buff(part, run);
        }
        USART1_Frame_Release(len);
    } else if (Send_Delay_Counter >= GREETING_PERIOD_MS && Usart1_R_Count == 0) {
        /* Bytes waiting in the buffer belong to a message still arriving (a long one is forwarded
           in frames of USART1_FRAME_MAX): the greeting waits until its last frame has gone, so
           that it never lands inside the echo of a message. */
        Linkmod_Send_Buff(Greeting, GREETING_LEN);
        Send_Delay_Counter = 0;
    }
}

int main(void) {
    Keep_Reset_Cause();
    Watchdog_Start();
    RCC_Configuration();
    NVIC_Configuration();
    Timer2_Init_Config();
    USART1_Init_Config(115200);
    Linkmod_Init();

    Link_Wait();
    Drain_Configuration_Replies();
    Linkmod_CfgModel(0);

    for (;;) {
        Main_Loop_Pass();
    }
}
