// Start sentences (178) as the logging jobs split them, and the leading
// integer of every field.

#include "CStartSentence.h"
#include "FuzzCheck.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void CheckLeadingInteger(const std::string& text)
{
    const int32_t value = CStartSentence::LeadingInteger(text);
    // Clamping must agree with the wide conversion's sign.
    const long long wide = std::strtoll(text.c_str(), nullptr, 10);
    // In range, the value must equal the wide conversion; beyond it, the value clamps to the end
    // on the same side, so "9999999999" gives INT32_MAX.
    if (wide >= INT32_MIN && wide <= INT32_MAX)
        FUZZ_CHECK(value == wide);
    else
        FUZZ_CHECK(value == (wide > 0 ? INT32_MAX : INT32_MIN));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const char* payload = reinterpret_cast<const char*>(data);
    const CStartSentence sentence = CStartSentence::Parse(payload, static_cast<int32_t>(size));

    // The fields are split at commas, so none may hold one, and the interval may not carry a line
    // ending either.
    FUZZ_CHECK(sentence.directory.find(',') == std::string::npos);
    FUZZ_CHECK(sentence.fileTemplate.find(',') == std::string::npos);
    FUZZ_CHECK(sentence.interval.find_first_of(",\n\r") == std::string::npos);
    const std::string whole(payload, size);
    // Fields are pieces of the input, so together they cannot be longer than it, and each
    // non-empty one must occur in it.
    FUZZ_CHECK(sentence.directory.size() + sentence.fileTemplate.size() + sentence.interval.size() <=
               whole.size());
    if (!sentence.directory.empty())
        FUZZ_CHECK(whole.find(sentence.directory) != std::string::npos);
    if (!sentence.fileTemplate.empty())
        FUZZ_CHECK(whole.find(sentence.fileTemplate) != std::string::npos);

    // The integer check runs on each field and on the whole input.
    CheckLeadingInteger(sentence.directory);
    CheckLeadingInteger(sentence.fileTemplate);
    CheckLeadingInteger(sentence.interval);
    CheckLeadingInteger(whole);
    return 0;
}
