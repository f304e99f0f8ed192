/* Types and states shared by every peripheral service of the device. */
#ifndef PLATFORM_TYPES_H
#define PLATFORM_TYPES_H

#include <stdint.h>

typedef enum { RESET = 0, SET = 1 } FlagStatus, ITStatus;
typedef enum { DISABLE = 0, ENABLE = 1 } FunctionalState;
typedef enum { ERROR = 0, SUCCESS = 1 } ErrorStatus;

/* Memory map of the peripherals the firmware uses (reference manual, memory map). A peripheral
   handle is the peripheral's base address; what lies behind it is known only to the back end. */
#define PERIPH_BASE_TIM2 0x40000000u
#define PERIPH_BASE_IWDG 0x40003000u
#define PERIPH_BASE_AFIO 0x40010000u
#define PERIPH_BASE_GPIOA 0x40010800u
#define PERIPH_BASE_GPIOB 0x40010C00u
#define PERIPH_BASE_GPIOC 0x40011000u
#define PERIPH_BASE_GPIOD 0x40011400u
#define PERIPH_BASE_USART1 0x40013800u
#define PERIPH_BASE_RCC 0x40021000u
#define PERIPH_BASE_FLASH_IF 0x40022000u

#endif
