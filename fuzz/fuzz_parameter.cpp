// Settings from outside: the texts a container's parameters are set from (the first byte's low
// bit clear), or a stream of description records read back into declared records (set; bits 1
// and 2 pick the byte order and the throw on short reads).
#include "FuzzInput.h"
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
    std::uint8_t byte = 0;
    std::int16_t shortValue = 0;
    int integer = 0;
    double real = 0;
    float single = 0;
    ClImage* image = nullptr;
    ClParameterList list;
    ClParameterList::Record* records[] = {
        list.DeclareTyped(&byte, "Level", "", 0, 0, 0),
        list.DeclareTyped(&shortValue, "Short", "", 0, 1, 0),
        list.DeclareInteger(&integer, "FilterWidth", "In: FilterWidth", 0, 1, -1),
        list.DeclareDouble(&real, "Gain", "", 1, -1, 1),
        list.DeclareTyped(&single, "Single", "", 0, 5, 0),
        list.DeclareObject(&image, "InImage", "", 0, 1, 3),
    };
    std::vector<std::uint8_t> bytes = input.Rest();
    ClMemStream stream(bytes.data(), bytes.size(), false);
    stream.SetReadBigEndian((flags & 2) != 0);
    stream.SetThrowOnShortTransfer((flags & 4) != 0);
    for (ClParameterList::Record* record : records) {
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
