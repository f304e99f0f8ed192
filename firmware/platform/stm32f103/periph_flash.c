#include "regs.h"

void FLASH_PrefetchBufferCmd(uint32_t FLASH_PrefetchBuffer) {
    FLASH_IF->ACR = (FLASH_IF->ACR & ~FLASH_ACR_PRFTBE) | FLASH_PrefetchBuffer;
}

void FLASH_SetLatency(uint32_t FLASH_Latency) {
    FLASH_IF->ACR = (FLASH_IF->ACR & ~FLASH_ACR_LATENCY) | FLASH_Latency;
}
