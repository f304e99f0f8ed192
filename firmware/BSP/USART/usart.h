/* USART1 driver: the serial line to the module, 8 data bits, no parity, one stop bit.
 *
 * Received bytes collect in Usart1_R_Buff, a ring: Usart1_R_Count bytes from Usart1_R_Start on,
 * continuing at the start after the last cell, always followed by a zero. Emptied (as in
 * configuration mode, before each command) it starts at the first cell, so that a reply is a
 * zero-terminated text there. A frame ends when the line has been quiet for USART1_FRAME_GAP_MS
 * (counted down by the 1 ms tick through Usart1_R_dly, which then sets Usart1_R_Finish) or when it
 * holds USART1_FRAME_MAX bytes. Bytes that arrive while a finished frame goes out are stored behind
 * it; USART1_Frame_Release then moves the ring's start past the forwarded bytes, so nothing is
 * lost, moved or reordered, and the receive interrupt is masked for a few instructions only. */
#ifndef USART_H
#define USART_H

#include <stdint.h>

/* Capacity of the receive buffer: at most USART1_REC_MAXLEN - 1 bytes plus the terminating zero. */
#define USART1_REC_MAXLEN 1024u

/* Quiet time that ends a frame, in ticks of the 1 ms time base. The countdown starts afresh at each
   byte and the first tick comes anywhere within a millisecond, so the gap lasts 2 to 3 ms, that is
   more than 20 idle characters at 115200 baud. */
#define USART1_FRAME_GAP_MS 3u

/* A frame is also finished once it holds this many bytes, so that under a continuous stream the
   bytes that arrive while it goes out (as many as it has, at the same line rate, plus those of a
   greeting being sent when it finished) still fit behind it: 2 * (256 + 24) < 1023. */
#define USART1_FRAME_MAX 256u

extern volatile uint8_t Usart1_R_Buff[USART1_REC_MAXLEN];
extern volatile uint16_t Usart1_R_Count;
/* Index of the first byte waiting; moved by the main loop, with the count, in USART1_Frame_Release. */
extern volatile uint16_t Usart1_R_Start;
extern volatile uint8_t Usart1_R_dly;
extern volatile uint8_t Usart1_R_Finish;

/* Receive errors since power-on, by the status flag that told of each: bytes lost to an overrun,
   bytes with a framing error or noise. Kept where a debugger or the emulator can read them. */
typedef struct {
    uint32_t Overrun;
    uint32_t Framing;
    uint32_t Noise;
} USART1_Error_Counts;
extern volatile USART1_Error_Counts Usart1_Errors;

/* Sets up USART1 on PA9 (TX) and PA10 (RX) at the given rate, with its receive interrupt. */
void USART1_Init_Config(uint32_t baud);
/* Recomputes the baud rate divisor for the clock in use, keeping the rate given at set-up: after
   the crystal failed, the bus clock is no longer the one the divisor was computed for. */
void USART1_Baud_Update(void);
/* Transmits len bytes; returns when the last one has been handed to the transmitter. */
void USART1_SendData(const uint8_t *buff, uint16_t len);
/* Empties the receive state: the buffer holds the empty text, the next byte goes to its start. */
void USART1_Buff_ClearAll(void);
/* The waiting bytes from the offset-th on, as far as they lie in one piece: their address, and in
 *run how many of the next len there are before the ring's end. */
const uint8_t *USART1_Waiting(uint16_t offset, uint16_t len, uint16_t *run);
/* After the first len waiting bytes have been forwarded: drops them, keeping the frame state of
   the bytes that arrived since. */
void USART1_Frame_Release(uint16_t len);

#endif
