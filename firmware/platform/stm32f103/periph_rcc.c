#include "regs.h"

/* Polls of HSERDY before giving up on the crystal: each poll takes at least 8 cycles of the 8 MHz
   internal clock, so this waits at least 10 ms; the crystal is ready within 2 ms. */
#define HSE_STARTUP_POLLS 10000u

void RCC_DeInit(void) {
    /* Internal oscillator on, and the system clock back on it with every prescaler at 1. */
    RCC->CR |= RCC_CR_HSION;
    RCC->CFGR &=
        ~(RCC_CFGR_SW | RCC_CFGR_HPRE | RCC_CFGR_PPRE1 | RCC_CFGR_PPRE2 | RCC_CFGR_ADCPRE | RCC_CFGR_MCO);
    while ((RCC->CFGR & RCC_CFGR_SWS) != 0u) {
    }
    /* PLL, crystal and clock security off; the bypass bit may change only with HSE off. */
    RCC->CR &= ~(RCC_CR_HSEON | RCC_CR_CSSON | RCC_CR_PLLON);
    RCC->CR &= ~RCC_CR_HSEBYP;
    RCC->CFGR &= ~(RCC_CFGR_PLLSRC | RCC_CFGR_PLLXTPRE | RCC_CFGR_PLLMUL | RCC_CFGR_USBPRE);
    /* No clock interrupts, no pending flags. */
    RCC->CIR = RCC_CIR_ALL_CLEAR;
}

void RCC_HSEConfig(uint32_t RCC_HSE) {
    RCC->CR &= ~(RCC_CR_HSEON | RCC_CR_HSEBYP);
    RCC->CR |= RCC_HSE;
}

ErrorStatus RCC_WaitForHSEStartUp(void) {
    uint32_t polls;

    for (polls = 0; polls < HSE_STARTUP_POLLS; polls++) {
        if ((RCC->CR & RCC_CR_HSERDY) != 0u) {
            return SUCCESS;
        }
    }
    return ERROR;
}

void RCC_HCLKConfig(uint32_t RCC_SYSCLK) {
    RCC->CFGR = (RCC->CFGR & ~RCC_CFGR_HPRE) | RCC_SYSCLK;
}

void RCC_PCLK1Config(uint32_t RCC_HCLK) {
    RCC->CFGR = (RCC->CFGR & ~RCC_CFGR_PPRE1) | RCC_HCLK;
}

void RCC_PCLK2Config(uint32_t RCC_HCLK) {
    /* PPRE2 has the PPRE1 codes, three bits higher. */
    RCC->CFGR = (RCC->CFGR & ~RCC_CFGR_PPRE2) | (RCC_HCLK << 3);
}

void RCC_PLLConfig(uint32_t RCC_PLLSource, uint32_t RCC_PLLMul) {
    RCC->CFGR =
        (RCC->CFGR & ~(RCC_CFGR_PLLSRC | RCC_CFGR_PLLXTPRE | RCC_CFGR_PLLMUL)) | RCC_PLLSource | RCC_PLLMul;
}

void RCC_PLLCmd(FunctionalState NewState) {
    if (NewState != DISABLE) {
        RCC->CR |= RCC_CR_PLLON;
    } else {
        RCC->CR &= ~RCC_CR_PLLON;
    }
}

FlagStatus RCC_GetFlagStatus(uint8_t RCC_FLAG) {
    /* The upper three bits name the register (3: CSR, else CR), the lower five the bit. */
    uint32_t reg = (RCC_FLAG >> 5) == 3u ? RCC->CSR : RCC->CR;
    return (reg & (1u << (RCC_FLAG & 31u))) != 0u ? SET : RESET;
}

void RCC_ClearFlag(void) {
    RCC->CSR |= RCC_CSR_RMVF;
}

void RCC_SYSCLKConfig(uint32_t RCC_SYSCLKSource) {
    RCC->CFGR = (RCC->CFGR & ~RCC_CFGR_SW) | RCC_SYSCLKSource;
}

uint8_t RCC_GetSYSCLKSource(void) {
    return (uint8_t)(RCC->CFGR & RCC_CFGR_SWS);
}

void RCC_ClockSecuritySystemCmd(FunctionalState NewState) {
    if (NewState != DISABLE) {
        RCC->CR |= RCC_CR_CSSON;
    } else {
        RCC->CR &= ~RCC_CR_CSSON;
    }
}

void RCC_APB1PeriphClockCmd(uint32_t RCC_APB1Periph, FunctionalState NewState) {
    if (NewState != DISABLE) {
        RCC->APB1ENR |= RCC_APB1Periph;
    } else {
        RCC->APB1ENR &= ~RCC_APB1Periph;
    }
}

void RCC_APB2PeriphClockCmd(uint32_t RCC_APB2Periph, FunctionalState NewState) {
    if (NewState != DISABLE) {
        RCC->APB2ENR |= RCC_APB2Periph;
    } else {
        RCC->APB2ENR &= ~RCC_APB2Periph;
    }
}

ITStatus RCC_GetITStatus(uint8_t RCC_IT) {
    return (RCC->CIR & RCC_IT) != 0u ? SET : RESET;
}

void RCC_ClearITPendingBit(uint8_t RCC_IT) {
    /* The clear bits (LSIRDYC..PLLRDYC, CSSC) sit 16 places above their flags; writing 0 to the
       others leaves them, and the enable bits are written back as read. */
    RCC->CIR |= (uint32_t)RCC_IT << 16;
}

/* Shift that a prescaler code divides by: HPRE 0xxx = 1, 1000..1011 = 2..16, 1100..1111 = 64..512
   (there is no divide by 32); PPRE 0xx = 1, 100..111 = 2..16. */
static uint32_t ahb_shift(uint32_t hpre) {
    static const uint8_t shifts[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 6, 7, 8, 9};
    return shifts[hpre & 15u];
}

static uint32_t apb_shift(uint32_t ppre) {
    static const uint8_t shifts[8] = {0, 0, 0, 0, 1, 2, 3, 4};
    return shifts[ppre & 7u];
}

void RCC_GetClocksFreq(RCC_ClocksTypeDef *RCC_Clocks) {
    uint32_t cfgr = RCC->CFGR;
    uint32_t sysclk;
    uint32_t pllin;
    uint32_t pllmul;

    switch ((cfgr & RCC_CFGR_SWS) >> 2) {
        case 1u:
            sysclk = HSE_VALUE;
            break;
        case 2u:
            /* PLLMUL code n multiplies by n + 2; codes 14 and 15 both mean 16. */
            pllmul = ((cfgr & RCC_CFGR_PLLMUL) >> 18) + 2u;
            if (pllmul > 16u) {
                pllmul = 16u;
            }
            if ((cfgr & RCC_CFGR_PLLSRC) == 0u) {
                pllin = HSI_VALUE / 2u; /* the internal oscillator enters the PLL halved */
            } else if ((cfgr & RCC_CFGR_PLLXTPRE) != 0u) {
                pllin = HSE_VALUE / 2u;
            } else {
                pllin = HSE_VALUE;
            }
            sysclk = pllin * pllmul;
            break;
        default:
            sysclk = HSI_VALUE;
            break;
    }
    RCC_Clocks->SYSCLK_Frequency = sysclk;
    RCC_Clocks->HCLK_Frequency = sysclk >> ahb_shift((cfgr & RCC_CFGR_HPRE) >> 4);
    RCC_Clocks->PCLK1_Frequency = RCC_Clocks->HCLK_Frequency >> apb_shift((cfgr & RCC_CFGR_PPRE1) >> 8);
    RCC_Clocks->PCLK2_Frequency = RCC_Clocks->HCLK_Frequency >> apb_shift((cfgr & RCC_CFGR_PPRE2) >> 11);
}
