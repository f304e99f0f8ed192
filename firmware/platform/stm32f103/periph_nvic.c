#include "regs.h"

void NVIC_SetVectorTable(uint32_t NVIC_VectTab, uint32_t Offset) {
    SCB->VTOR = NVIC_VectTab | (Offset & SCB_VTOR_TBLOFF);
}

void NVIC_PriorityGroupConfig(uint32_t NVIC_PriorityGroup) {
    /* AIRCR takes writes only with its key; the other writable bits would reset the core. */
    SCB->AIRCR = SCB_AIRCR_VECTKEY | NVIC_PriorityGroup;
}

void NVIC_Init(NVIC_InitTypeDef *NVIC_InitStruct) {
    uint32_t prigroup = (SCB->AIRCR & SCB_AIRCR_PRIGROUP) >> 8;
    /* PRIGROUP 3..7 leaves 4..0 of the 4 implemented bits for the pre-emption priority; lower
       values split below the implemented bits, which makes all 4 pre-emption bits. */
    uint32_t preempt_bits = prigroup < 3u ? NVIC_PRIO_BITS : 7u - prigroup;
    uint32_t sub_bits = NVIC_PRIO_BITS - preempt_bits;
    uint32_t irq = NVIC_InitStruct->NVIC_IRQChannel;
    uint32_t priority;

    if (NVIC_InitStruct->NVIC_IRQChannelCmd == DISABLE) {
        /* Clear-enable registers follow the set-enable registers by 0x80 bytes. */
        NVIC_ISER[32u + (irq >> 5)] = 1u << (irq & 31u);
        return;
    }
    /* Pre-emption priority above the sub-priority, both in the implemented top bits of the byte. */
    priority = ((uint32_t)NVIC_InitStruct->NVIC_IRQChannelPreemptionPriority << sub_bits) |
               ((uint32_t)NVIC_InitStruct->NVIC_IRQChannelSubPriority & ((1u << sub_bits) - 1u));
    NVIC_IPR[irq] = (uint8_t)(priority << (8u - NVIC_PRIO_BITS));
    /* One enable bit per interrupt, 32 to a register. */
    NVIC_ISER[irq >> 5] = 1u << (irq & 31u);
}
