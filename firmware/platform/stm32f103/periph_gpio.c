#include "regs.h"

/* Configuration nibble of a pin: MODE[1:0] (00 input, else output speed) and CNF[1:0] above it. */
static uint32_t pin_config(const GPIO_InitTypeDef *init) {
    uint32_t cnf = ((uint32_t)init->GPIO_Mode >> 2) & 3u;
    uint32_t mode = ((uint32_t)init->GPIO_Mode & 0x10u) != 0u ? (uint32_t)init->GPIO_Speed : 0u;
    return (cnf << 2) | mode;
}

void GPIO_Init(GPIO_TypeDef *GPIOx, GPIO_InitTypeDef *GPIO_InitStruct) {
    uint32_t config = pin_config(GPIO_InitStruct);
    uint32_t pin;
    uint32_t shift;

    for (pin = 0; pin < 16u; pin++) {
        if ((GPIO_InitStruct->GPIO_Pin & (1u << pin)) == 0u) {
            continue;
        }
        /* Four bits per pin: pins 0..7 in CRL, 8..15 in CRH. */
        shift = (pin & 7u) * 4u;
        if (pin < 8u) {
            GPIOx->CRL = (GPIOx->CRL & ~(15u << shift)) | (config << shift);
        } else {
            GPIOx->CRH = (GPIOx->CRH & ~(15u << shift)) | (config << shift);
        }
    }
}

void GPIO_SetBits(GPIO_TypeDef *GPIOx, uint16_t GPIO_Pin) {
    GPIOx->BSRR = GPIO_Pin;
}

void GPIO_ResetBits(GPIO_TypeDef *GPIOx, uint16_t GPIO_Pin) {
    GPIOx->BRR = GPIO_Pin;
}
