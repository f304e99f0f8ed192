#include "Linkmod.h"

#include <string.h>

#include "main.h"
#include "usart.h"

/* Commands of the configuration sequence. */
#define AT "AT\r\n"
#define GATEWAY "AT+GATEWAY=192.168.1.1\r\n"
#define MASK "AT+MASK=255.255.255.0\r\n"
#define IP "AT+IP=192.168.1.199\r\n"
#define DIP "AT+DIP=192.168.1.190\r\n"
#define PORT "AT+PORT=12345\r\n"
#define DPORT "AT+DPORT=6000\r\n"
#define UART "AT+UART=115200,8,1,0\r\n"
#define MODEL "AT+MODEL=1\r\n"

/* The module resets when its reset input has been low this long. */
#define RESET_PULSE_MS 50u

/* The module's success reply to a configuration command. */
#define REPLY_OK "OK\r\n"

void Linkmod_GPIO_Init(void) {
    GPIO_InitTypeDef GPIO_InitStructure;

    RCC_APB2PeriphClockCmd(RCC_APB2Periph_GPIOA, ENABLE);

    /* Each pin's output level is set before the pin becomes an output, which drives that level at
       once: the other way round it would drive the register's reset value, low, for a moment,
       resetting the module or switching it to configuration mode. */
    GPIO_SetBits(GPIOA, Linkmod_RST);
    GPIO_InitStructure.GPIO_Pin = Linkmod_RST;
    GPIO_InitStructure.GPIO_Speed = GPIO_Speed_50MHz;
    GPIO_InitStructure.GPIO_Mode = GPIO_Mode_Out_PP;
    GPIO_Init(GPIOA, &GPIO_InitStructure);

    GPIO_SetBits(GPIOA, Linkmod_CFG);
    GPIO_InitStructure.GPIO_Pin = Linkmod_CFG;
    GPIO_Init(GPIOA, &GPIO_InitStructure);
}

void Linkmod_Reset(void) {
    GPIO_ResetBits(GPIOA, Linkmod_RST);
    /* Delay(d) lasts d - 1 to d ms (its first tick comes anywhere within a millisecond): one tick
       more makes the pulse at least RESET_PULSE_MS. */
    Delay(RESET_PULSE_MS + 1u);
    GPIO_SetBits(GPIOA, Linkmod_RST);
}

void Linkmod_CfgModel(uint8_t NewState) {
    if (NewState != 0) {
        GPIO_ResetBits(GPIOA, Linkmod_CFG);
    } else {
        GPIO_SetBits(GPIOA, Linkmod_CFG);
    }
    Delay(50);
}

uint8_t Hand(const uint8_t *buff, const char *str) {
    return strstr((const char *)buff, str) != NULL ? 1 : 0;
}

void Linkmod_Send_Buff(const uint8_t *buff, uint16_t len) {
    USART1_SendData(buff, len);
}

uint8_t Linkmod_Send_Com(const char *ComStr, const char *str) {
    USART1_Buff_ClearAll();
    /* The command's length as a 16-bit count, without its terminating zero. */
    Linkmod_Send_Buff((const uint8_t *)ComStr, (uint16_t)strlen(ComStr));
    Delay(300);
    /* The receive handler may still be storing behind the reply; the text stays zero-terminated. */
    return Hand((const uint8_t *)Usart1_R_Buff, str);
}

void Linkmod_Init(void) {
    Linkmod_GPIO_Init();
    Linkmod_Reset();
    Linkmod_CfgModel(1);

    /* The replies are not checked: the link query that follows tells whether the module works. */
    (void)Linkmod_Send_Com(AT, REPLY_OK);
    (void)Linkmod_Send_Com(MODEL, REPLY_OK);
    (void)Linkmod_Send_Com(GATEWAY, REPLY_OK);
    (void)Linkmod_Send_Com(MASK, REPLY_OK);
    (void)Linkmod_Send_Com(IP, REPLY_OK);
    (void)Linkmod_Send_Com(PORT, REPLY_OK);
    (void)Linkmod_Send_Com(DIP, REPLY_OK);
    (void)Linkmod_Send_Com(DPORT, REPLY_OK);
    (void)Linkmod_Send_Com(UART, REPLY_OK);
}
