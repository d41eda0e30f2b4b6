// Texts a controller prints, made from a few decisions of a fuzz input: a
// length (short, near a multiple of the 4,095-byte piece a reader takes, a
// few KiB, or anything up to 64 KiB), a fill drawn from an alphabet, and up
// to three bytes or phrases placed at chosen offsets. A 5,000-byte line with
// a DLE at offset 4,093 is four input bytes, not 5,000.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_input.h"

namespace lumo_fuzz {

class TextMaker {
  public:
    static constexpr std::size_t kPiece = 4095;

    explicit TextMaker(FuzzInput* input) : input_(input) {}

    std::size_t length() {
        const std::uint8_t kind = input_->byte();
        const std::uint8_t a = input_->byte();
        switch (kind % 4) {
            case 0:
                return a % 100;
            case 1:  // around the end of the first, second or third piece
                return kPiece * (1 + (a >> 4) % 3) + (a & 15) - 8;
            case 2:
                return 4096 + a * 8 + input_->byte() % 8;
            default:
                return a | (static_cast<std::size_t>(input_->byte()) << 8);
        }
    }

    // n bytes cycling through alphabet, from an offset and with a stride the
    // input chooses.
    std::string fill(std::size_t n, std::string_view alphabet) {
        const std::uint8_t start = input_->byte();
        const std::size_t stride = 1 + input_->byte() % 7;
        std::string text(n, ' ');
        for (std::size_t i = 0; i < n; ++i)
            text[i] = alphabet[(start + i * stride) % alphabet.size()];
        return text;
    }

    // Overwrites up to three places of text, none before first: each with a
    // byte of extras or a phrase of phrases, as the input chooses.
    void sprinkle(std::string* text, std::string_view extras,
                  const std::vector<std::string_view>& phrases, std::size_t first = 0) {
        const std::uint8_t count = input_->byte() % 4;
        for (std::uint8_t i = 0; i < count && text->size() > first; ++i) {
            const std::uint8_t what = input_->byte();
            const std::size_t at = offset(text->size() - first) + first;
            if ((what & 0x80) && !phrases.empty()) {
                std::string_view phrase = phrases[what % phrases.size()];
                text->replace(at, std::min(phrase.size(), text->size() - at), phrase);
            } else if (!extras.empty()) {
                (*text)[at] = extras[what % extras.size()];
            }
        }
    }

  private:
    // An offset below size: near the end of a piece as often as anywhere.
    std::size_t offset(std::size_t size) {
        const std::uint8_t how = input_->byte();
        const std::uint8_t a = input_->byte();
        std::size_t at;
        if (how & 1) {
            at = kPiece * (1 + (how >> 1) % 3) + (a & 15) - 8;
        } else {
            at = a | (static_cast<std::size_t>(input_->byte()) << 8);
        }
        return at % size;
    }

    FuzzInput* input_;
};

}  // namespace lumo_fuzz
