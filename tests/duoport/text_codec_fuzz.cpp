// libFuzzer target: the decoder of the receive path in GBK and in UTF-8. A stream decoded per
// arrival gives the text of the whole stream; the text is well-formed UTF-8; and the text turns
// back into exactly the bytes received (what a saved plain-text file and the send box rely on).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

#include "fuzz_arrivals.h"
#include "text_codec.h"

namespace {

void check(bool property) {
    if (!property) __builtin_trap();
}

bool wellFormed(std::string_view text) {
    for (size_t pos = 0; pos < text.size();) {
        const int length = utf8::sequenceAt(text, pos).length;
        if (length <= 0) return false;
        pos += static_cast<size_t>(length);
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const auto seed = input.ConsumeIntegral<std::uint32_t>();
    const TextEncoding encoding = seed & 1 ? TextEncoding::Utf8 : TextEncoding::Gbk;
    const std::string stream = input.ConsumeRemainingBytesAsString();

    const std::string whole = textcodec::decodeAll(stream, encoding);
    textcodec::Decoder decoder(encoding);
    std::string text;
    Arrivals arrivals(seed, stream);
    std::string_view piece;
    while (arrivals.next(piece)) decoder.decode(piece, text);
    text += decoder.flush();

    check(text == whole);
    check(wellFormed(text));
    check(textcodec::encode(text, encoding) == stream);
    return 0;
}
