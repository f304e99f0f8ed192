#include "regs.h"

void IWDG_WriteAccessCmd(uint16_t IWDG_WriteAccess) {
    IWDG_REGS->KR = IWDG_WriteAccess;
}

void IWDG_SetPrescaler(uint8_t IWDG_Prescaler) {
    IWDG_REGS->PR = IWDG_Prescaler;
}

void IWDG_SetReload(uint16_t Reload) {
    IWDG_REGS->RLR = Reload & IWDG_RLR_RL;
}

void IWDG_ReloadCounter(void) {
    IWDG_REGS->KR = IWDG_KR_RELOAD;
}

void IWDG_Enable(void) {
    IWDG_REGS->KR = IWDG_KR_START;
}
