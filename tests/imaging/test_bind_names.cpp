// The names under which each processor of the planes, resampling, cut, stretch, binarisation and
// two-input families binds its settings, in order, and the names it declares.
#include "foundation/ParameterContainer.h"
#include "imaging/IpBinarizeLocal2.h"
#include "imaging/IpCut.h"
#include "imaging/IpEuclidLength.h"
#include "imaging/IpJoinPlanes.h"
#include "imaging/IpResize.h"
#include "imaging/IpSplitPlanes.h"
#include "imaging/IpStretchRangeGlobal.h"
#include "imaging/IpSubsample.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

std::vector<std::string> BoundNames(ClProcessorBase& processor)
{
    // The container starts empty, so what it holds afterwards comes from this one call, in the
    // order of binding. The names are copied into strings because the container ends with this
    // function.
    ClParameterContainer container;
    processor.BindParameters(container);
    std::vector<std::string> names;
    for (int i = 0; i < container.GetCount(); ++i)
        names.emplace_back(container.GetAt(i)->GetName());
    return names;
}

std::vector<std::string> DeclaredNames(ClProcessorBase& processor)
{
    ClParameterList list;
    processor.DeclareParameters(list);
    std::vector<std::string> names;
    for (auto* record = list.GetFirst(); record != nullptr; record = record->GetNext())
        names.emplace_back(std::string(record->GetName()) + " / " + record->GetDescription());
    return names;
}

} // namespace

TEST(ProcessorParameters, BindAndDeclareTheirNamesInOrder)
{
    struct Case
    {
        // A factory per case lets processors of different classes share one table; each unique_ptr
        // to a derived class converts to one to the base.
        std::function<std::unique_ptr<ClProcessorBase>()> make;
        const char* name;
        std::vector<std::string> bound;
        std::vector<std::string> declared;
    };
    // Binding and declaring are separate lists, and neither can be derived from the other.
    // ClIpSplitPlanes binds five names and declares one, ClIpStretchRangeGlobal binds its images
    // first but declares them last, and ClIpSubsample has none in either. The strings are compared
    // character by character, so a changed prefix, spelling or order fails the case.
    const Case cases[] = {
        {[] { return std::make_unique<ClIpSplitPlanes>(); },
         "ClIpSplitPlanes",
         {"pInImage", "pOutPlane[0]", "pOutPlane[1]", "pOutPlane[2]", "pOutPlane[3]"},
         {"InImage / In: Original Image"}},
        {[] { return std::make_unique<ClIpJoinPlanes>(); },
         "ClIpJoinPlanes",
         {"pInPlane[0]", "dInFillcolors[0]", "pInPlane[1]", "dInFillcolors[1]", "pInPlane[2]", "dInFillcolors[2]",
          "pInPlane[3]", "dInFillcolors[3]", "eOutContent", "bFillEmptyPlanes", "pOutImage"},
         {"OutImage / Out: Joined Image"}},
        {[] { return std::make_unique<ClIpCut>(); },
         "ClIpCut",
         {"pInImage", "pOutImage", "nX0", "nY0", "nDestWidth", "nDestHeight"},
         {"InImage / In: Original Image", "OutImage / Out: Clipping", "X0 / In: Start X", "Y0 / In: Start Y",
          "DestWidth / In: Cut Width", "DestHeight / In: Cut Height"}},
        {[] { return std::make_unique<ClIpResize>(); },
         "ClIpResize",
         {"pInImage", "pOutImage", "nScaleFactor", "nDestWidth", "nDestHeight"},
         {"InImage / In: Original Image", "OutImage / Out: Rescaled Image", "nScaleFactor / ", "nDestWidth / ",
          "nDestHeight / "}},
        {[] { return std::make_unique<ClIpSubsample>(); }, "ClIpSubsample", {}, {}},
        {[] { return std::make_unique<ClIpBinarizeLocal2>(); },
         "ClIpBinarizeLocal2",
         {"pInImage", "pOutImage", "OutImageType", "Black", "White", "nFilterWidthX", "nFilterWidthY", "nGrayOffset"},
         {"InImage / In: Original Image", "OutImage / Out: Output Image", "OutImageType / In: OutImage Datatype"}},
        {[] { return std::make_unique<ClIpStretchRangeGlobal>(); },
         "ClIpStretchRangeGlobal",
         {"pInImage", "pOutImage", "NewRangeFrom", "NewRangeTo", "OldRangeFrom", "OldRangeTo"},
         {"NewRangeFrom / In: Stretch Range Start", "NewRangeTo / In: Stretch Range End",
          "OldRangeFrom / In: Input Range Start", "OldRangeTo / In: Input Range End", "InImage / In: Original Image",
          "OutImage / Out: Stretched Imaged"}},
        {[] { return std::make_unique<ClIpStretchRangeGlobalNoiseRemoving>(); },
         "ClIpStretchRangeGlobalNoiseRemoving",
         {"pInImage", "pOutImage", "BrightNoisePart", "DarkNoisePart"},
         {"BrightNoisePart / In: Noise Level For Bright Pixels", "DarkNoisePart / In: Noise Level For Dark Pixels",
          "InImage / In: Original Image", "OutImage / Out: Stretched Image"}},
        {[] { return std::make_unique<ClIpEuclidLength>(); },
         "ClIpEuclidLength",
         {"pInImage1", "pInImage2", "pOutImage"},
         {"InImage1 / In1: Original Image", "InImage2 / In2: 2nd Original Image", "OutImage / Out: Output Image"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto processor = c.make();
        EXPECT_STREQ(processor->GetName(), c.name);
        // New is called through the base class, so this checks that a processor known only by its
        // base pointer yields another of its own kind.
        EXPECT_STREQ(processor->New()->GetName(), c.name);
        EXPECT_EQ(BoundNames(*processor), c.bound);
        EXPECT_EQ(DeclaredNames(*processor), c.declared);
    }
}

TEST(ProcessorParameters, OutImageTypeOffersTheNineTypesAndDefault)
{
    ClIpBinarizeLocal2 binarize;
    ClParameterList list;
    binarize.DeclareParameters(list);
    // OutImageType is the third record, after InImage and OutImage; the table in the test above
    // pins that order. A record declared ahead of it would make this walk land on the wrong one.
    auto* record = list.GetFirst()->GetNext()->GetNext();
    // ASSERT, because the last entry is read by index 8 further down and needs nine entries to
    // exist.
    ASSERT_EQ(record->GetEntryCount(), 9);
    EXPECT_EQ(record->GetMin(), 0.0);
    EXPECT_EQ(record->GetMax(), 255.0);
    std::vector<std::string> names;
    // The names lie one after another in a single buffer, each ended by a zero byte, and an empty
    // name ends the list. Stepping by the length plus one skips the terminator too: from "float"
    // the pointer moves 6 bytes to "double".
    for (const char* name = record->GetEntryNames(); *name != '\0'; name += std::strlen(name) + 1)
        names.emplace_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"unsigned char", "signed char", "unsigned short", "signed short",
                                               "unsigned int", "signed int", "float", "double", "default"}));
    // Index 8 is "default", the last name; its value 255 is also the record's maximum.
    EXPECT_EQ(record->GetEntryValues()[8], 255);

    ClParameterContainer container;
    binarize.BindParameters(container);
    // The cast gives null both when the name is not found and when the parameter is of another
    // kind, so the one ASSERT covers both before the pointer is used.
    auto* type = dynamic_cast<ClParameterEnumInterface*>(container.Find("OutImageType"));
    ASSERT_NE(type, nullptr);
    // Setting the value through the container must change the processor's own member, which shows
    // that binding ties the parameter to the member instead of taking a copy. 196 is the number
    // expected to read back as eFloat32.
    type->SetValue(196);
    EXPECT_EQ(binarize.m_eOutImageType, ClImage::eFloat32);
}
