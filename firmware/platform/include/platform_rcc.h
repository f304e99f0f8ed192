/* Reset and clock control: the clock tree and the peripheral clock gates. */
#ifndef PLATFORM_RCC_H
#define PLATFORM_RCC_H

#include "platform_types.h"

/* RCC_CR: HSE oscillator states. */
#define RCC_HSE_OFF 0x00000000u
#define RCC_HSE_ON 0x00010000u     /* HSEON */
#define RCC_HSE_Bypass 0x00050000u /* HSEON | HSEBYP */

/* RCC_CFGR PLLSRC and PLLXTPRE: PLL entry clock. */
#define RCC_PLLSource_HSI_Div2 0x00000000u
#define RCC_PLLSource_HSE_Div1 0x00010000u
#define RCC_PLLSource_HSE_Div2 0x00030000u

/* RCC_CFGR PLLMUL[21:18]: field value n multiplies by n + 2. */
#define RCC_PLLMul_2 0x00000000u
#define RCC_PLLMul_4 0x00080000u
#define RCC_PLLMul_6 0x00100000u
#define RCC_PLLMul_8 0x00180000u
#define RCC_PLLMul_9 0x001C0000u

/* RCC_CFGR SW[1:0]: system clock switch; SWS[3:2] reports the same choice two bits higher. */
#define RCC_SYSCLKSource_HSI 0x00000000u
#define RCC_SYSCLKSource_HSE 0x00000001u
#define RCC_SYSCLKSource_PLLCLK 0x00000002u

/* RCC_CFGR HPRE[7:4]: AHB prescaler. */
#define RCC_SYSCLK_Div1 0x00000000u
#define RCC_SYSCLK_Div2 0x00000080u

/* RCC_CFGR PPRE1[10:8]: APB1 prescaler (the same codes serve PPRE2[13:11] three bits higher). */
#define RCC_HCLK_Div1 0x00000000u
#define RCC_HCLK_Div2 0x00000400u
#define RCC_HCLK_Div4 0x00000500u

/* Flags: RCC_CR ready bits. */
#define RCC_FLAG_HSIRDY 1u  /* RCC_CR bit 1 */
#define RCC_FLAG_HSERDY 17u /* RCC_CR bit 17 */
#define RCC_FLAG_PLLRDY 25u /* RCC_CR bit 25 */

/* Flags: RCC_CSR reset flags (register 3 in the upper bits, the bit below). */
#define RCC_FLAG_PINRST 0x7Au  /* NRST pin */
#define RCC_FLAG_PORRST 0x7Bu  /* power-on */
#define RCC_FLAG_SFTRST 0x7Cu  /* software (SYSRESETREQ) */
#define RCC_FLAG_IWDGRST 0x7Du /* independent watchdog */

/* RCC_CIR interrupt flags; the bit 16 places above a flag clears it. */
#define RCC_IT_CSS 0x80u /* CSSF: the crystal stopped and the clock security system took over */

/* RCC_APB1ENR bits. */
#define RCC_APB1Periph_TIM2 0x00000001u

/* RCC_APB2ENR bits. */
#define RCC_APB2Periph_AFIO 0x00000001u
#define RCC_APB2Periph_GPIOA 0x00000004u
#define RCC_APB2Periph_GPIOB 0x00000008u
#define RCC_APB2Periph_GPIOC 0x00000010u
#define RCC_APB2Periph_GPIOD 0x00000020u
#define RCC_APB2Periph_USART1 0x00004000u

typedef struct {
    uint32_t SYSCLK_Frequency;
    uint32_t HCLK_Frequency;
    uint32_t PCLK1_Frequency;
    uint32_t PCLK2_Frequency;
} RCC_ClocksTypeDef;

void RCC_DeInit(void);
void RCC_HSEConfig(uint32_t RCC_HSE);
ErrorStatus RCC_WaitForHSEStartUp(void);
void RCC_HCLKConfig(uint32_t RCC_SYSCLK);
void RCC_PCLK1Config(uint32_t RCC_HCLK);
void RCC_PCLK2Config(uint32_t RCC_HCLK);
void RCC_PLLConfig(uint32_t RCC_PLLSource, uint32_t RCC_PLLMul);
void RCC_PLLCmd(FunctionalState NewState);
FlagStatus RCC_GetFlagStatus(uint8_t RCC_FLAG);
/* Clears the reset flags (RMVF). */
void RCC_ClearFlag(void);
void RCC_SYSCLKConfig(uint32_t RCC_SYSCLKSource);
uint8_t RCC_GetSYSCLKSource(void); /* 0x00 HSI, 0x04 HSE, 0x08 PLL */
void RCC_ClockSecuritySystemCmd(FunctionalState NewState);
void RCC_APB1PeriphClockCmd(uint32_t RCC_APB1Periph, FunctionalState NewState);
void RCC_APB2PeriphClockCmd(uint32_t RCC_APB2Periph, FunctionalState NewState);
void RCC_GetClocksFreq(RCC_ClocksTypeDef *RCC_Clocks);
ITStatus RCC_GetITStatus(uint8_t RCC_IT);
void RCC_ClearITPendingBit(uint8_t RCC_IT);

#endif
