/* General-purpose I/O ports. */
#ifndef PLATFORM_GPIO_H
#define PLATFORM_GPIO_H

#include "platform_types.h"

typedef struct GPIO_Regs GPIO_TypeDef;
#define GPIOA ((GPIO_TypeDef *)PERIPH_BASE_GPIOA)
#define GPIOB ((GPIO_TypeDef *)PERIPH_BASE_GPIOB)
#define GPIOC ((GPIO_TypeDef *)PERIPH_BASE_GPIOC)
#define GPIOD ((GPIO_TypeDef *)PERIPH_BASE_GPIOD)

#define GPIO_Pin_7 ((uint16_t)0x0080)
#define GPIO_Pin_8 ((uint16_t)0x0100)
#define GPIO_Pin_9 ((uint16_t)0x0200)
#define GPIO_Pin_10 ((uint16_t)0x0400)

/* MODE[1:0] of a pin's configuration nibble: output speed (00 means input). */
typedef enum { GPIO_Speed_10MHz = 1, GPIO_Speed_2MHz = 2, GPIO_Speed_50MHz = 3 } GPIOSpeed_TypeDef;

/* Bits 3:2 are CNF[1:0] of the pin's configuration nibble; bit 4 marks an output (MODE from the
   speed), without it MODE is 00 (input). */
typedef enum {
    GPIO_Mode_AIN = 0x00,         /* input, CNF 00: analog */
    GPIO_Mode_IN_FLOATING = 0x04, /* input, CNF 01: floating */
    GPIO_Mode_Out_PP = 0x10,      /* output, CNF 00: push-pull */
    GPIO_Mode_Out_OD = 0x14,      /* output, CNF 01: open drain */
    GPIO_Mode_AF_PP = 0x18,       /* output, CNF 10: alternate function push-pull */
    GPIO_Mode_AF_OD = 0x1C        /* output, CNF 11: alternate function open drain */
} GPIOMode_TypeDef;

typedef struct {
    uint16_t GPIO_Pin;
    GPIOSpeed_TypeDef GPIO_Speed;
    GPIOMode_TypeDef GPIO_Mode;
} GPIO_InitTypeDef;

void GPIO_Init(GPIO_TypeDef *GPIOx, GPIO_InitTypeDef *GPIO_InitStruct);
void GPIO_SetBits(GPIO_TypeDef *GPIOx, uint16_t GPIO_Pin);
void GPIO_ResetBits(GPIO_TypeDef *GPIOx, uint16_t GPIO_Pin);

#endif
