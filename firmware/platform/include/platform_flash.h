/* Flash interface: prefetch buffer and wait states (FLASH_ACR). */
#ifndef PLATFORM_FLASH_H
#define PLATFORM_FLASH_H

#include "platform_types.h"

#define FLASH_PrefetchBuffer_Enable 0x00000010u /* PRFTBE */
#define FLASH_PrefetchBuffer_Disable 0x00000000u

#define FLASH_Latency_0 0x00000000u /* SYSCLK up to 24 MHz */
#define FLASH_Latency_1 0x00000001u /* up to 48 MHz */
#define FLASH_Latency_2 0x00000002u /* up to 72 MHz */

void FLASH_PrefetchBufferCmd(uint32_t FLASH_PrefetchBuffer);
void FLASH_SetLatency(uint32_t FLASH_Latency);

#endif
