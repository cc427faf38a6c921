/*
 * Exercises ClParameterContainer, which binds named parameters to the caller's variables and finds
 * them again by name or index. Each parameter works with two values, the bound variable and a
 * cached one, and the container's exchange, store and transfer operations reach all its
 * parameters. The variables belong to the test and are accessed through their addresses, so they
 * must stay alive while a parameter uses them. Failures arrive as exceptions, which Catch turns
 * into a code and a message.
 */
#include "ParameterTestSupport.h"
#include "foundation/ErrorCodes.h"
#include "foundation/ParameterContainer.h"

#include <gtest/gtest.h>

#include <string>

// The declaration is enough because the tests handle only pointers to this type and never follow
// them.
class ClImage;

TEST(ParameterContainer, NamesAreUniqueWithoutRegardToCase)
{
    ClParameterContainer container;
    int first = 1, second = 2;
    auto* added = container.Bind("NFILTERWIDTH", &first);
    const auto error = Catch([&] { container.Bind("nFilterWidth", &second); });
    EXPECT_EQ(error.code, -46);
    EXPECT_EQ(error.message, "The given parameter is a duplicate of a previously given parameter.");
    EXPECT_EQ(container.GetCount(), 1);
    EXPECT_EQ(container.Find("nfilterwidth"), added);
    EXPECT_EQ(container.Find("nFilterWidt"), nullptr);
    EXPECT_EQ(container.Find(nullptr), nullptr);

    // Add applies the same name check as Bind, and the failed call leaves the count at 1.
    EXPECT_EQ(Catch([&] { container.Add("nfilterWIDTH", std::make_unique<TpParameter<int>>()); }).code, -46);
    EXPECT_EQ(container.GetCount(), 1);
}

TEST(ParameterContainer, GrowsByTenAndKeepsTheOrder)
{
    ClParameterContainer container;
    int members[11] = {};
    // The name is a temporary string that ends with the statement, so the name checks below also
    // prove that the text was copied.
    for (int i = 0; i < 10; ++i)
        container.Bind(("p" + std::to_string(i)).c_str(), &members[i]);
    EXPECT_EQ(container.GetCapacity(), 10u);
    // The eleventh entry exceeds the capacity of 10 and raises it to 20.
    container.Bind("p10", &members[10]);
    EXPECT_EQ(container.GetCapacity(), 20u);
    ASSERT_EQ(container.GetCount(), 11);
    for (int i = 0; i < 11; ++i) {
        EXPECT_EQ(container.GetAt(i)->GetName(), "p" + std::to_string(i));
        EXPECT_EQ(container.GetAt(i)->GetOwner(), &container);
    }
    // With 11 entries the last valid index is 10, so 11 is the first one refused.
    EXPECT_EQ(Catch([&] { container.GetAt(11); }).code, -44);
}

TEST(ParameterContainer, BindCreatesTheKindOfEachMember)
{
    // A made-up address that serves only for comparison.
    ClImage* image = reinterpret_cast<ClImage*>(0x40);
    int width = 5;
    double gain = 0.5;
    unsigned char level = 7;
    bool smooth = false;
    ClParameterContainer container;

    auto* imageParameter = container.Bind("pInImage", &image);
    imageParameter->SetFlags(1);
    EXPECT_TRUE(imageParameter->IsPointer());
    EXPECT_FALSE(imageParameter->HasEntries());
    EXPECT_EQ(imageParameter->GetCached(), image);
    EXPECT_EQ(container.Bind("nWidth", &width)->GetValue(), 5.0);
    EXPECT_EQ(container.Bind("dGain", &gain)->GetCachedValue(), 0.5);
    EXPECT_EQ(container.Bind("nLevel", &level)->GetFormat(), "%u");
    EXPECT_TRUE(container.Bind("bSmooth", &smooth)->HasEntries());

    // Settings can be found, set and described by name.
    container.Find("NWIDTH")->AsParameter()->SetFromString("9");
    EXPECT_EQ(width, 9);
    container.Find("bsmooth")->AsParameter()->SetFromString("true");
    EXPECT_TRUE(smooth);
    EXPECT_EQ(FormattedValue(*container.Find("dGain")->AsParameter()), "0.5");
    EXPECT_EQ(container.Find("pInImage")->AsParameter()->GetFlags(), 1);
}

TEST(ParameterContainer, MisuseFailsWithInvalidArgument)
{
    ClParameterContainer container;
    int member = 0;
    EXPECT_EQ(Catch([&] { container.Bind(nullptr, &member); }).code, -44);
    EXPECT_EQ(Catch([&] { container.Bind("nWidth", static_cast<int*>(nullptr)); }).code, -44);
    EXPECT_EQ(Catch([&] { container.Add("x", std::unique_ptr<ClParameterBase>()); }).code, -44);
    // A refused call must not leave a half-added entry behind.
    EXPECT_EQ(container.GetCount(), 0);
}

TEST(ParameterContainer, ValueOperationsApplyToEveryParameter)
{
    int width = 4;
    double gain = 1.5;
    ClParameterContainer container;
    // This changes only the cache: width stays 4 until the exchange.
    container.Bind("nWidth", &width)->SetCachedValue(8);
    container.Bind("dGain", &gain)->SetCachedValue(3.0);

    EXPECT_EQ(container.ExchangeWithTarget(), 0);
    EXPECT_EQ(width, 8);
    EXPECT_EQ(gain, 3.0);
    // The first exchange left width 8 and cache 4; the second swaps them back to width 4 and cache
    // 8.
    container.ExchangeWithTarget();
    EXPECT_EQ(width, 4);

    // A clone binds the same members; values move between namesakes.
    const auto copy = container.Clone();
    auto* clone = copy->AsContainer();
    ASSERT_NE(clone, nullptr);
    ASSERT_EQ(clone->GetCount(), 2);
    EXPECT_EQ(clone->GetAt(1)->GetOwner(), clone);
    EXPECT_NE(clone->GetAt(1), container.GetAt(1));
    // The clone took over the cached 8 and 3.0 and points at the same variables, so storing its
    // cache changes width and gain of this test.
    clone->StoreCache();
    EXPECT_EQ(width, 8);
    EXPECT_EQ(gain, 3.0);

    int otherWidth = 77;
    ClParameterContainer other;
    other.Bind("NWIDTH", &otherWidth);
    // The names match despite their case, so width becomes 77; gain has no namesake in the source
    // and keeps 3.0.
    container.TransferFrom(other, false);
    EXPECT_EQ(width, 77);
    EXPECT_EQ(gain, 3.0);

    TpParameter<int> notAContainer;
    EXPECT_EQ(Catch([&] { container.TransferFrom(notAContainer, true); }).code, -704);
}
