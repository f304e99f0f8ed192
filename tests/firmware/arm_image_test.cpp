// The STM32F103 image: vector table at the start of flash with the handlers at their places, and
// room to spare in the part's 64 KiB of flash and 20 KiB of SRAM.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>

#include "child_process.h"

namespace {

std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
    pclose(pipe);
    return out;
}

// Symbol name -> address, from arm-none-eabi-nm.
std::map<std::string, std::uint32_t> symbols(const std::string& elf) {
    std::map<std::string, std::uint32_t> table;
    std::istringstream lines(run("arm-none-eabi-nm " + elf));
    std::string address, type, name;
    while (lines >> address >> type >> name)
        table[name] = static_cast<std::uint32_t>(std::stoul(address, nullptr, 16));
    return table;
}

std::uint32_t wordAt(const std::string& image, std::size_t offset) {
    std::uint32_t w = 0;
    for (int i = 3; i >= 0; i--) w = (w << 8) | static_cast<unsigned char>(image.at(offset + i));
    return w;
}

TEST(ArmImage, VectorTableAtFlashStartWithTheHandlersInPlace) {
    const std::string elf = kittest::kitBinary("hostfw.elf");
    const std::string image = kittest::readFile(kittest::kitBinary("hostfw.bin"));
    auto sym = symbols(elf);
    ASSERT_TRUE(sym.count("vector_table") && sym.count("Reset_Handler") && sym.count("TIM2_IRQHandler") &&
                sym.count("USART1_IRQHandler"));

    EXPECT_EQ(sym["vector_table"], 0x08000000u);
    std::string headers = run("arm-none-eabi-objdump -h " + elf);
    EXPECT_NE(headers.find(".isr_vector   000000ec  08000000  08000000"), std::string::npos) << headers;

    // The image starts at 0x08000000: word n of the file is vector n. Thumb handlers have bit 0 set.
    struct Entry {
        const char* name;
        std::size_t offset;
        std::uint32_t expected;
    } entries[] = {
        {"initial stack pointer: top of SRAM", 0x00, 0x20000000u + 20 * 1024},
        {"Reset_Handler", 0x04, sym["Reset_Handler"] | 1u},
        {"TIM2_IRQHandler (interrupt 28)", 0xB0, sym["TIM2_IRQHandler"] | 1u},
        {"USART1_IRQHandler (interrupt 37)", 0xD4, sym["USART1_IRQHandler"] | 1u},
    };
    for (const Entry& e : entries) EXPECT_EQ(wordAt(image, e.offset), e.expected) << e.name;
}

TEST(ArmImage, FitsThePartWithRoomToSpare) {
    const std::string image = kittest::readFile(kittest::kitBinary("hostfw.bin"));
    auto sym = symbols(kittest::kitBinary("hostfw.elf"));
    ASSERT_TRUE(sym.count("_ebss"));
    // Flash holds the whole binary image; SRAM the data, zeroed data and at least 2 KiB of stack.
    EXPECT_LT(image.size(), 64u * 1024 / 4) << "flash bytes";
    EXPECT_LT(sym["_ebss"] - 0x20000000u + 2048, 20u * 1024 / 2) << "SRAM bytes";
    std::printf("hostfw.bin: %zu bytes of flash; %u bytes of static SRAM\n", image.size(),
                sym["_ebss"] - 0x20000000u);
}

}  // namespace
