/* Module driver: the module's reset and configuration lines, and its AT commands on USART1. */
#ifndef LINKMOD_H
#define LINKMOD_H

#include <stdint.h>

#include "platform.h"

/* Control lines on GPIOA, push-pull outputs, idle high. */
#define Linkmod_RST GPIO_Pin_7 /* low: module held in reset */
#define Linkmod_CFG GPIO_Pin_8 /* low: configuration (AT command) mode; high: data mode */

/* The link query, which the application repeats until the module reports its network link. */
#define LINKSTAT "AT+LINKSTAT=?\r\n"

void Linkmod_GPIO_Init(void);
void Linkmod_Reset(void);
/* NewState != 0 selects configuration mode, 0 data mode; then waits 50 ms. */
void Linkmod_CfgModel(uint8_t NewState);
/* 1 when str occurs anywhere in the zero-terminated text buff, else 0. */
uint8_t Hand(const uint8_t *buff, const char *str);
void Linkmod_Send_Buff(const uint8_t *buff, uint16_t len);
/* Sends a command, waits 300 ms, and tells whether what arrived meanwhile contains str. */
uint8_t Linkmod_Send_Com(const char *ComStr, const char *str);
/* Reset, configuration mode, and the fixed configuration; leaves the module in configuration mode. */
void Linkmod_Init(void);

#endif
