// Settings from outside: the texts a container's parameters are set from (the first byte's low
// bit clear), or a stream of description records read back into declared records (set; bits 1
// and 2 pick the byte order and the throw on short reads).
#include "FuzzInput.h"
#include "ParameterRecords.h"
#include "foundation/Exception.h"
#include "foundation/MemStream.h"
#include "foundation/ParameterContainer.h"

#include <string>

namespace {

void SetTexts(FuzzInput& input)
{
    int integer = 5;
    double real = 0.5;
    unsigned char byte = 7;
    bool flag = false;
    ClImage* image = nullptr;
    ClParameterContainer container;
    ClParameter* parameters[] = {container.Bind("Width", &integer), container.Bind("Gain", &real),
                                 container.Bind("Level", &byte), container.Bind("Enabled", &flag),
                                 container.Bind("InImage", &image)};
    parameters[0]->SetFlags(ClParameter::eParamIn | ClParameter::eParamClamp);
    parameters[2]->SetFlags(ClParameter::eParamIn | ClParameter::eParamRangeCheck);
    while (!input.Empty()) {
        const std::uint8_t which = input.Byte();
        const std::string text = input.Text();
        try {
            container.Find(parameters[which % 5]->GetName())->AsParameter()->SetFromString(text.c_str());
        } catch (const ClException&) {
        }
    }
    for (const ClParameter* parameter : parameters) {
        char buffer[64];
        std::size_t room = sizeof buffer;
        parameter->FormatValue(buffer, room);
    }
}

void ReadRecords(std::uint8_t flags, FuzzInput& input)
{
    FuzzParameterRecords declared;
    std::vector<std::uint8_t> bytes = input.Rest();
    ClMemStream stream(bytes.data(), bytes.size(), false);
    stream.SetReadBigEndian((flags & 2) != 0);
    stream.SetThrowOnShortTransfer((flags & 4) != 0);
    for (ClParameterList::Record* record : declared.records) {
        try {
            if (record->Read(stream) != 0)
                return;
        } catch (const ClException&) {
            return;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput input(data, size);
    const std::uint8_t flags = input.Byte();
    if ((flags & 1) == 0)
        SetTexts(input);
    else
        ReadRecords(flags, input);
    return 0;
}
