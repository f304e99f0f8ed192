/* The peripheral services the firmware units call. One header set; the stm32f103 back end drives
   the device's registers, the hostsim back end runs the same calls on a simulated MCU. */
#ifndef PLATFORM_H
#define PLATFORM_H

#include "platform_flash.h"
#include "platform_gpio.h"
#include "platform_iwdg.h"
#include "platform_nvic.h"
#include "platform_rcc.h"
#include "platform_tim.h"
#include "platform_types.h"
#include "platform_usart.h"

#endif
