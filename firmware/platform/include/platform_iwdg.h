/* Independent watchdog: runs from the internal 40 kHz low-speed oscillator, whatever the system
   clock does, and resets the device when it is not reloaded in time. Once enabled it cannot be
   stopped. */
#ifndef PLATFORM_IWDG_H
#define PLATFORM_IWDG_H

#include "platform_types.h"

/* IWDG_KR key that opens IWDG_PR and IWDG_RLR to writes (any other key closes them). */
#define IWDG_WriteAccess_Enable ((uint16_t)0x5555)
#define IWDG_WriteAccess_Disable ((uint16_t)0x0000)

/* IWDG_PR: the counter's clock is the 40 kHz oscillator divided by 4 << PR. */
#define IWDG_Prescaler_4 ((uint8_t)0x00)
#define IWDG_Prescaler_32 ((uint8_t)0x03)
#define IWDG_Prescaler_64 ((uint8_t)0x04)
#define IWDG_Prescaler_256 ((uint8_t)0x06)

void IWDG_WriteAccessCmd(uint16_t IWDG_WriteAccess);
void IWDG_SetPrescaler(uint8_t IWDG_Prescaler);
/* The value the counter starts again from at each reload, 0..0x0FFF. */
void IWDG_SetReload(uint16_t Reload);
void IWDG_ReloadCounter(void);
void IWDG_Enable(void);

#endif
