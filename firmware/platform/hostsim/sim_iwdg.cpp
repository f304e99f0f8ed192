// The independent watchdog of the simulated device: the simulation has no watchdog, so that a
// debugger or a loaded host can hold the firmware up; its calls are taken and change nothing.
#include "sim.h"

extern "C" {

void IWDG_WriteAccessCmd(uint16_t) {}
void IWDG_SetPrescaler(uint8_t) {}
void IWDG_SetReload(uint16_t) {}
void IWDG_ReloadCounter(void) {}
void IWDG_Enable(void) {}

}  // extern "C"
