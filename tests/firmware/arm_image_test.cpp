// The STM32F103 image: vector table at the start of flash with the handlers at their places, room
// to spare in the part's 64 KiB of flash and 20 KiB of SRAM, and the Intel HEX file holding exactly
// the binary image at 0x08000000.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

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
    ASSERT_TRUE(sym.count("vector_table") && sym.count("Reset_Handler") && sym.count("NMI_Handler") &&
                sym.count("TIM2_IRQHandler") && sym.count("USART1_IRQHandler"));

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
        {"NMI_Handler (the application's, not the default)", 0x08, sym["NMI_Handler"] | 1u},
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

// The bytes an Intel HEX file puts in memory, by address; checks every record's checksum.
std::map<std::uint32_t, std::uint8_t> hexContents(const std::string& text) {
    std::map<std::uint32_t, std::uint8_t> memory;
    std::uint32_t base = 0;
    bool ended = false;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        EXPECT_FALSE(ended) << "a record after the end-of-file record";
        if (line.size() < 11 || line[0] != ':') {
            ADD_FAILURE() << "not a record: " << line;
            continue;
        }
        std::vector<std::uint8_t> bytes;
        for (std::size_t i = 1; i + 1 < line.size(); i += 2) {
            bytes.push_back(static_cast<std::uint8_t>(std::stoul(line.substr(i, 2), nullptr, 16)));
        }
        std::uint8_t sum = 0;
        for (std::uint8_t b : bytes) sum = static_cast<std::uint8_t>(sum + b);
        EXPECT_EQ(sum, 0) << "checksum of " << line;
        std::size_t count = bytes[0];
        EXPECT_EQ(bytes.size(), count + 5) << line;
        std::uint32_t offset = static_cast<std::uint32_t>(bytes[1] << 8 | bytes[2]);
        switch (bytes[3]) {
            case 0x00:  // data
                for (std::size_t i = 0; i < count; i++) memory[base + offset + i] = bytes[4 + i];
                break;
            case 0x01:  // end of file
                ended = true;
                break;
            case 0x04:  // extended linear address: the upper 16 bits
                base = static_cast<std::uint32_t>(bytes[4] << 24 | bytes[5] << 16);
                break;
            case 0x05:  // start linear address: where execution begins
                break;
            default:
                ADD_FAILURE() << "unexpected record type in " << line;
        }
    }
    EXPECT_TRUE(ended) << "no end-of-file record";
    return memory;
}

TEST(ArmImage, HexFileHoldsTheBinaryImageAtTheStartOfFlash) {
    const std::string image = kittest::readFile(kittest::kitBinary("hostfw.bin"));
    auto memory = hexContents(kittest::readFile(kittest::kitBinary("hostfw.hex")));
    ASSERT_FALSE(memory.empty());
    EXPECT_EQ(memory.begin()->first, 0x08000000u);
    std::string fromHex;
    for (auto [address, byte] : memory) {
        // The binary image is contiguous from 0x08000000 (objcopy fills gaps with zeros).
        while (0x08000000u + fromHex.size() < address) fromHex.push_back('\0');
        fromHex.push_back(static_cast<char>(byte));
    }
    EXPECT_EQ(fromHex.size(), image.size());
    EXPECT_TRUE(fromHex == image) << "the HEX file's bytes differ from hostfw.bin";
}

}  // namespace
