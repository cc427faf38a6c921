/*
 * Builds starting inputs for the targets that decode bitmaps, text, streams, parameters, ELF
 * images, JSON, calibration data and loader caches. Most bytes come from the project's own writers
 * and test builders; some are laid out or damaged by hand. Where a target reads a head byte, a
 * script or several pieces, the seed has to repeat that framing in the same order, which Prefixed
 * and FuzzOutput do. A seed's name becomes its file name, so two seeds of one target must not
 * share one. DataSeedTargets ties the functions to the target names.
 */
#include "FuzzInput.h"
#include "ParameterRecords.h"
#include "calibration/CalibrateGainData.h"
#include "foundation/Bitmap.h"
#include "foundation/MemStream.h"
#include "foundation/ParameterContainer.h"
#include "foundation/TextConversion.h"
#include "sdk/JSONLogger.h"
#include "seeds/Seeds.h"
#include "support/CalibrationRecordWriter.h"
#include "support/ElfBuilder.h"
#include "support/LoaderCacheBuilder.h"
#include "support/QNS1FlashBuilder.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Written(ClMemStream& stream)
{
    return Bytes(stream.GetBuffer(), stream.GetBuffer() + stream.GetSize());
}

Bytes Prefixed(std::uint8_t head, const Bytes& rest)
{
    return FuzzOutput().Byte(head).Rest(rest).Bytes();
}

std::vector<Seed> BitmapSeeds()
{
    struct Shape
    {
        std::int32_t width, height;
        std::uint16_t bits;
        std::uint32_t compression;
    };
    // Except at 32 bits, the widths leave rows that don't fill whole four-byte units, so the row
    // padding of the format comes into play: nine pixels at 1 bit need 2 bytes and take 4, two at
    // 24 bits need 6 and take 8.
    const Shape shapes[] = {{3, 2, 8, 0},  {2, 2, 24, 0}, {9, 3, 1, 0}, {5, 2, 4, 0},
                            {2, 3, 32, 0}, {3, 2, 16, 3}, {2, 2, 32, 3}};
    std::vector<Seed> seeds;
    for (const Shape& shape : shapes) {
        ClBitmap bitmap;
        bitmap.Create(shape.width, shape.height, shape.bits, shape.compression);
        for (std::uint32_t i = 0; i < bitmap.GetPixelBytes(); ++i)
            bitmap.GetPixels()[i] = static_cast<std::uint8_t>(i * 37);
        ClMemStream stream;
        bitmap.Store(stream);
        seeds.push_back(
            {"bits" + std::to_string(shape.bits) + "_" + std::to_string(shape.compression) + ".bmp", Written(stream)});
    }
    return seeds;
}

// The encoder the decoder is the inverse of, per alphabet.
std::string Base64Encode(const Bytes& bytes, const char* alphabet)
{
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::uint32_t group = (bytes[i] << 16) | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0) |
                                    (i + 2 < bytes.size() ? bytes[i + 2] : 0);
        // One byte left gives two characters, two give three, and three or more give four; '='
        // fills up the rest. The tenth payload byte, 0x02, stands alone in the last group and
        // becomes "Ag==" in the first alphabet.
        const std::size_t chars = std::min<std::size_t>(4, bytes.size() - i + 1);
        for (std::size_t c = 0; c < 4; ++c)
            text += c < chars ? alphabet[(group >> (18 - 6 * c)) & 63] : '=';
    }
    return text;
}

std::vector<Seed> Base64Seeds()
{
    const char* alphabets[] = {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/",
                               "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_",
                               "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"};
    // The 0xFF at offset 6 opens the third group, and its top six bits make 63: '/' in the first
    // alphabet, '_' in the second and 'z' in the third, so the three texts differ there.
    const Bytes payload = {0x00, 0xFF, 0x10, 0x83, 0x7E, 0xFB, 0xFF, 0x3F, 0x01, 0x02};
    std::vector<Seed> seeds;
    for (std::uint8_t a = 0; a < 3; ++a) {
        const std::string text = Base64Encode(payload, alphabets[a]);
        seeds.push_back({"alphabet" + std::to_string(a), Prefixed(a, Bytes(text.begin(), text.end()))});
    }
    return seeds;
}

// Each text gives a pair of seeds with the same number, since the target reads any input both as
// UTF-8 and as UTF-16 units.
std::vector<Seed> UtfSeeds()
{
    const std::vector<std::u16string> texts = {u"ZELMORIX KM1", u"Gr\u00F6\u00DFe \u20AC", u"\U0001F50D finger",
                                               std::u16string(1, char16_t{0xD800}) + u" lone"};
    std::vector<Seed> seeds;
    int n = 0;
    for (const std::u16string& text : texts) {
        const std::string utf8 = WideToUtf8(text);
        seeds.push_back({"utf8_" + std::to_string(n), Bytes(utf8.begin(), utf8.end())});
        Bytes units(text.size() * 2);
        std::memcpy(units.data(), text.data(), units.size());
        seeds.push_back({"utf16_" + std::to_string(n++), units});
    }
    return seeds;
}

// The target takes each op modulo 9, so 0, 2, 3, 5, 6 and 6 read back the six values in the order
// they are written. The 7 then asks for 7 / 9 % 64 = 0 bytes, and the 4 for a 64-bit number once
// everything written has had its read.
std::vector<Seed> StreamSeeds()
{
    std::vector<Seed> seeds;
    for (const bool bigEndian : {true, false}) {
        ClMemStream stream;
        stream.SetWriteBigEndian(bigEndian);
        stream.WriteUInt8(7);
        stream.WriteUInt16(0x1234);
        stream.WriteUInt32(0xDEADBEEF);
        stream.WriteDouble(-2.5);
        stream.WriteString("ZELMORIX");
        stream.WriteString(nullptr);
        // flags (byte order, then bits pending and throw variants), the reads in the written order
        const Bytes ops = {0, 2, 3, 5, 6, 6, 7, 4};
        // 0x54 sets bit 2, so the target pends bits: 0x50 as the bits and 1 + 5 % 7 = 6 as their
        // count. The order bit added below must match the order the stream was written in.
        for (const std::uint8_t flags : {0, 2, 0x54}) {
            FuzzOutput out;
            out.Byte(static_cast<std::uint8_t>(flags | (bigEndian ? 1 : 0)))
                .Byte(static_cast<std::uint8_t>(ops.size()));
            for (const std::uint8_t op : ops)
                out.Byte(op);
            seeds.push_back({std::string(bigEndian ? "big" : "little") + "_" + std::to_string(flags),
                             out.Rest(Written(stream)).Bytes()});
        }
    }
    return seeds;
}

std::vector<Seed> ParameterSeeds()
{
    std::vector<Seed> seeds;
    // Texts as the parameters format their own values.
    int integer = 42;
    double real = -0.125;
    bool flag = true;
    ClParameterContainer container;
    ClParameter* parameters[] = {container.Bind("Width", &integer), container.Bind("Gain", &real),
                                 container.Bind("Enabled", &flag)};
    // Positions in the target's own list of five, not in the one above: Level sits at 2 there, so
    // Enabled is 3.
    const std::uint8_t slots[] = {0, 1, 3};
    FuzzOutput texts;
    texts.Byte(0);
    for (int i = 0; i < 3; ++i) {
        char buffer[64];
        std::size_t room = sizeof buffer;
        parameters[i]->FormatValue(buffer, room);
        texts.Byte(slots[i]).Text(buffer);
    }
    seeds.push_back({"texts", texts.Bytes()});

    // Records as they write themselves, in the order the target declares them.
    for (const bool bigEndian : {true, false}) {
        const FuzzParameterRecords declared;
        ClMemStream stream;
        stream.SetWriteBigEndian(bigEndian);
        for (const ClParameterList::Record* record : declared.records)
            record->Write(stream);
        // Bit 0 picks the records and bit 1 the big-endian reading, so the heads are 3 and 1; bit
        // 2 stays clear, which leaves the throw on short reads off.
        seeds.push_back({bigEndian ? "records_big" : "records_little",
                         Prefixed(static_cast<std::uint8_t>(bigEndian ? 3 : 1), Written(stream))});
    }
    return seeds;
}

std::vector<Seed> ElfSeeds()
{
    std::vector<Seed> seeds;
    for (const bool b64 : {true, false})
        for (const bool little : {true, false}) {
            // The NULs are added as characters because one written inside a literal would end the
            // conversion to std::string there and lose the text behind it.
            const std::string modinfo = std::string("license=GPL") + '\0' + "version=2.19.0.2414" + '\0';
            const auto image = ClElfBuilder(b64, little).Section(".text", "code").Section(".modinfo", modinfo).Build();
            seeds.push_back(
                {std::string(b64 ? "elf64" : "elf32") + (little ? "_le" : "_be"), Bytes(image.begin(), image.end())});
        }
    // A name table without any NUL once made the reader copy the rest of the table for every header.
    const std::string strLong(4096, 'A');
    auto image = ClElfBuilder(true, true).Section(strLong, "code").Section(".modinfo", "version=1").Build();
    const std::string strLast = ".shstrtab";
    // An ELF name table opens with a NUL, so the range starts one byte before the long name; the +
    // 1 on the next line takes in the NUL that ends .shstrtab. This counts on the builder placing
    // .shstrtab behind the long name.
    const auto itFirst = std::search(image.begin(), image.end(), strLong.begin(), strLong.end()) - 1;
    const auto itEnd = std::search(itFirst, image.end(), strLast.begin(), strLast.end()) + strLast.size() + 1;
    std::replace(itFirst, itEnd, static_cast<unsigned char>(0), static_cast<unsigned char>('A'));
    seeds.push_back({"names_without_nul", Bytes(image.begin(), image.end())});
    return seeds;
}

std::vector<Seed> JsonSeeds()
{
    ClJSONLogger logger;
    logger.AddJsonString("Devices", R"([{"Name":"HB1","Serial":"123","Ready":true,"Dpi":500.0}])");
    logger.AddJsonString("Version", R"({"Major":2,"Minor":19,"Text":"a\"b\\c\u00e9"})");
    const std::string text = logger.ToString();
    const std::string answer = "\xEF\xBB\xBF{\"Result\":0,\"List\":[1,2,3,null,-1e300]}";
    // Nesting deeper than the parser accepts once overflowed its stack; it is refused now.
    const std::string deep = std::string(300, '[') + std::string(300, ']');
    return {{"log", Bytes(text.begin(), text.end())},
            {"answer_with_bom", Bytes(answer.begin(), answer.end())},
            {"nested_past_limit", Bytes(deep.begin(), deep.end())}};
}

std::vector<Seed> CalibrationSeeds()
{
    std::vector<Seed> seeds;
    for (const StCalibrationFixture& fixture : CalibrationFixtures())
        seeds.push_back({fixture.fileName, Prefixed(0x80, fixture.bytes)});

    ClCalibrateGainData gain;
    gain.GetGain(16);
    ClMemStream stream;
    gain.Write(stream);
    seeds.push_back({"gain_legacy", Prefixed(2, Written(stream))});
    // A tagged gain block and a tagged brightness block, laid out field by field: tag, id, (count,)
    // then per mode its 8-byte key and the values.
    Bytes gainBlock = {'C', 'G', 'D', 0, 0x34, 0x12};
    for (std::uint8_t mode : {1, 8}) {
        const Bytes record = {mode, 0, 0, 0, 0, 0, 0, 0, 0x10, 0x20, 0x11, 0x21, 0x12, 0x22};
        gainBlock.insert(gainBlock.end(), record.begin(), record.end());
    }
    seeds.push_back({"gain_tagged", Prefixed(2, gainBlock)});
    Bytes brightness = {'C', 'B', 'D', 0, 9, 0, 2, 0};
    const Bytes record = {1, 0, 0, 0, 0, 0, 0, 0, 10, 11, 12, 13, 14, 15};
    brightness.insert(brightness.end(), record.begin(), record.end());
    seeds.push_back({"brightness_tagged", Prefixed(1, brightness)});
    return seeds;
}

std::vector<Seed> Pr10SetupSeeds()
{
    ClCalibrateGainData gain;
    gain.GetGain(16);
    ClMemStream gainFile;
    gain.Write(gainFile);
    std::vector<Seed> seeds;
    for (const char* serial : {"PR10 AB0042", "PR10 AA0001", "PR10 AH7777"}) {
        FuzzOutput out;
        // The order is the one the target reads in: the power flag's byte, the serial, the
        // geometric record, the gain file. A piece out of place would reach the wrong reader.
        out.Byte(1).Text(serial).Piece(LayOutGeometricRecord(Pr10RecordContent())).Piece(Written(gainFile));
        seeds.push_back({std::string("serial_") + serial[6] + serial[7], out.Bytes()});
    }
    return seeds;
}

std::vector<Seed> Qns1Seeds()
{
    return {{"version3", QNS1FlashBuilder().Build()},
            {"version2", QNS1FlashBuilder().Version(2).Tables({1, 2}, {3}, {4, 5, 6}).Build()},
            {"tag2", QNS1FlashBuilder().Tag(2).Records({{640, 480}, {1920, 1080, false}}).Build()},
            {"erased", QNS1FlashBuilder::Erased()}};
}

std::vector<Seed> LoaderCacheSeeds()
{
    const ClLoaderCacheBuilder builder({{"libzelmorixuckm1plugin.so", "/opt/zelmorix/lib/libzelmorixuckm1plugin.so"},
                                        {"libc.so.6", "/lib/x86_64-linux-gnu/libc.so.6"},
                                        {"libold.so.5", "/usr/lib/libold.so.5", 0x0001}});
    const auto Seeded = [](const std::vector<unsigned char>& bytes) { return Bytes(bytes.begin(), bytes.end()); };
    // All four entries name the same library and differ in path and mark. The first argument of
    // HwcapsMark goes with the place in the HwcapsNames list below, 0 with the x86-64-v2 path and
    // 1 with x86-64-v3, so the two have to be kept in step.
    ClLoaderCacheBuilder hwcaps(
        {{"libzelmorixuckm1plugin.so", "/opt/zelmorix/lib/glibc-hwcaps/x86-64-v2/libzelmorixuckm1plugin.so", 0x0303,
          HwcapsMark(0)},
         {"libzelmorixuckm1plugin.so", "/opt/zelmorix/lib/glibc-hwcaps/x86-64-v3/libzelmorixuckm1plugin.so", 0x0303,
          HwcapsMark(1, 2)},
         {"libzelmorixuckm1plugin.so", "/opt/zelmorix/lib/tls/libzelmorixuckm1plugin.so", 0x0303, 1ull << 63},
         {"libzelmorixuckm1plugin.so", "/opt/zelmorix/lib/libzelmorixuckm1plugin.so"}});
    hwcaps.HwcapsNames({"x86-64-v2", "x86-64-v3"});
    return {{"current", Seeded(builder.Build())},
            {"first_and_current", Seeded(builder.BuildOld(true))},
            {"first", Seeded(builder.BuildOld(false))},
            {"hwcaps", Seeded(hwcaps.Build())}};
}

} // namespace

// The functions are stored here, not run: a target's seeds are built when its write is called, so
// naming targets on the command line skips the work for the rest.
std::vector<SeedTarget> DataSeedTargets()
{
    return {{"bmp", BitmapSeeds},          {"base64", Base64Seeds},           {"utf", UtfSeeds},
            {"stream", StreamSeeds},       {"parameter", ParameterSeeds},     {"elf", ElfSeeds},
            {"json_answer", JsonSeeds},    {"calibration", CalibrationSeeds}, {"qns1_flash", Qns1Seeds},
            {"pr10_setup", Pr10SetupSeeds}, {"loader_cache", LoaderCacheSeeds}};
}
