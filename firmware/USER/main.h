/* Application: clocks, 1 ms time base, link wait, and the echo of every frame from the module. */
#ifndef MAIN_H
#define MAIN_H

#include <stdint.h>

/* Milliseconds since the last Delay began; written by the tick and by Delay. */
extern volatile uint32_t Timer2_Counter;
/* Milliseconds since the last greeting; written by the tick and by the main loop. */
extern volatile uint32_t Send_Delay_Counter;

/* Why the device last started (RESET_CAUSE_*), from the reset flags, which are cleared then. Kept
   where a debugger or the emulator can read it. */
extern volatile uint8_t Reset_Cause;
#define RESET_CAUSE_POWER_ON 1u
#define RESET_CAUSE_PIN 2u
#define RESET_CAUSE_SOFTWARE 3u
#define RESET_CAUSE_WATCHDOG 4u

/* Sent to the module every 500 ms in data mode, without a terminating zero. */
#define GREETING "\r\nWelcome To TalvoElec!"
#define GREETING_LEN 23u
#define GREETING_PERIOD_MS 500u

/* Start-up, configuration, link wait, then the data-mode loop; never returns. */
int main(void);
/* Keeps the reset cause in Reset_Cause and clears the reset flags. */
void Keep_Reset_Cause(void);
/* Starts the independent watchdog: one second without a reload resets the device. The main loop
   and Delay reload it. */
void Watchdog_Start(void);
void RCC_Configuration(void);
void NVIC_Configuration(void);
void Timer2_Init_Config(void);
/* Busy wait of d ticks: between d - 1 and d milliseconds. Only one Delay may run at a time. */
void Delay(uint32_t d);
/* Asks for the module's link until a reply says it is up. */
void Link_Wait(void);
/* Drops what the module still sends in configuration mode, until the line has been quiet. */
void Drain_Configuration_Replies(void);
/* One pass of the data-mode loop: forwards a finished frame, or else sends a due greeting when no
   message is arriving. A stream without a pause of the frame gap is one message: it holds the
   greeting back until it pauses and its last frame has been echoed. */
void Main_Loop_Pass(void);

#endif
