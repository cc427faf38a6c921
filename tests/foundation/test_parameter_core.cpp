/*
 * Covers the behaviour that single parameters share, from names, flags and casts to cloning. A
 * parameter is first connected to a variable with BindTo, or to a pair of callbacks, and BindTo
 * also loads the variable's value into the cache. After that the cache and the variable change
 * independently until an exchange, store or transfer moves values between them. Using an
 * unconnected parameter or mixing value types ends in an exception with a code.
 */
#include "ParameterTestSupport.h"
#include "foundation/ErrorCodes.h"
#include "foundation/ParameterContainer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

class ClImage;

TEST(ParameterCore, NewParameterHasDefaultFlagsAndNoName)
{
    TpParameter<int> parameter;
    EXPECT_EQ(parameter.GetFlags(), ClParameter::eParamIn | ClParameter::eParamOut);
    EXPECT_EQ(parameter.GetName(), nullptr);
    EXPECT_EQ(parameter.GetDescription(), nullptr);
    EXPECT_EQ(*parameter.GetValueType(), typeid(int));
    EXPECT_TRUE(parameter.IsValue());
    // Being numeric depends on the parameter class and not on the value type: a plain parameter of
    // int is not numeric.
    EXPECT_FALSE(parameter.IsNumeric());
    EXPECT_FALSE(parameter.HasEntries());
    EXPECT_EQ(parameter.GetOwner(), nullptr);
    EXPECT_EQ(parameter.GetTargetAddress(), nullptr);

    ClParameterContainer container;
    EXPECT_FALSE(container.IsValue());
    EXPECT_EQ(container.AsParameter(), nullptr);
    EXPECT_EQ(container.AsContainer(), &container);
}

TEST(ParameterCore, NamesAreCopiedAndNullClears)
{
    TpParameter<double> parameter;
    std::string name = "dGain";
    parameter.SetName(name.c_str());
    parameter.SetDescription("In: Gain");
    // Changing the source string afterwards shows that SetName keeps its own copy.
    name[0] = 'X';
    EXPECT_STREQ(parameter.GetName(), "dGain");
    EXPECT_STREQ(parameter.GetDescription(), "In: Gain");
    parameter.SetName(nullptr);
    EXPECT_EQ(parameter.GetName(), nullptr);
}

TEST(ParameterCore, CastsAnswerByKind)
{
    TpParameter<int> plain;
    TpParameterNumeric<int> numeric;
    TpParameterEnumPointer<bool> flag;
    // The three kinds are reached through the common base, so the loop tests the virtual casts and
    // not the static types.
    ClParameterBase* const all[] = {&plain, &numeric, &flag};
    for (ClParameterBase* parameter : all) {
        EXPECT_EQ(parameter->AsBlob(), nullptr);
        EXPECT_EQ(parameter->AsContainer(), nullptr);
        EXPECT_EQ(parameter->AsParameter(), parameter);
    }
    EXPECT_EQ(plain.AsNumeric(), nullptr);
    EXPECT_NE(numeric.AsNumeric(), nullptr);
    EXPECT_EQ(numeric.AsEnum(), nullptr);
    // An enumerated parameter answers its interface only while it has entries.
    EXPECT_EQ(flag.AsEnum(), nullptr);
    flag.AddEntry(false, "False");
    EXPECT_NE(flag.AsEnum(), nullptr);
}

TEST(ParameterCore, ExchangeWithTargetSwapsTwiceBack)
{
    int member = 5;
    TpParameter<int> parameter;
    parameter.BindTo(&member);
    EXPECT_EQ(parameter.GetCached(), 5);
    EXPECT_EQ(parameter.GetTargetAddress(), &member);
    // Only the cache becomes 9; the member keeps 5, which is why the parameter now counts as
    // changed.
    parameter.SetCached(9);
    EXPECT_FALSE(parameter.IsUnchanged());

    parameter.ExchangeWithTarget();
    EXPECT_EQ(member, 9);
    EXPECT_EQ(parameter.GetCached(), 5);
    parameter.ExchangeWithTarget();
    EXPECT_EQ(member, 5);
    EXPECT_EQ(parameter.GetCached(), 9);
}

TEST(ParameterCore, CacheOperationsBetweenParameters)
{
    int first = 1, second = 2;
    TpParameter<int> a, b;
    a.BindTo(&first);
    b.BindTo(&second);
    // The second parameter now has 20 in its cache and 2 in its variable, so the calls below show
    // which of the two each one reads.
    b.SetCached(20);

    a.TakeCachedValue(b);
    EXPECT_EQ(a.GetCached(), 20);
    // Reads the other parameter's variable, hence 2 and not the cached 20.
    a.CacheValueOf(b);
    EXPECT_EQ(a.GetCached(), 2);
    // Writes the other parameter's cached 20 directly to the variable bound here.
    a.StoreCacheOf(b);
    EXPECT_EQ(first, 20);
    a.SetCached(7);
    a.StoreCache();
    EXPECT_EQ(first, 7);
    EXPECT_TRUE(a.IsUnchanged());
}

TEST(ParameterCore, TransferFromSkipsPointerParametersUnlessForced)
{
    // Invented addresses, used only to tell the two pointers apart.
    ClImage* const imageA = reinterpret_cast<ClImage*>(0x1000);
    ClImage* const imageB = reinterpret_cast<ClImage*>(0x2000);
    ClImage* target = imageA;
    ClImage* source = imageB;
    TpParameterEnumPointer<ClImage*> to, from;
    to.BindTo(&target);
    from.BindTo(&source);
    // Marks the receiving parameter as a pointer, so an unforced transfer leaves its target alone
    // and only the forced one replaces it.
    to.SetIsPointer(true);

    to.TransferFrom(from, false);
    EXPECT_EQ(target, imageA);
    to.TransferFrom(from, true);
    EXPECT_EQ(target, imageB);

    int plainTarget = 0, plainSource = 4;
    TpParameter<int> p, q;
    p.BindTo(&plainTarget);
    q.BindTo(&plainSource);
    // Without the pointer mark the value moves even when not forced.
    p.TransferFrom(q, false);
    EXPECT_EQ(plainTarget, 4);
}

TEST(ParameterCore, CloneKeepsBindingTextsFlagsAndCacheButNoOwner)
{
    ClParameterContainer container;
    int member = 11;
    auto* original = container.Bind("nFilterWidth", &member);
    original->SetDescription("In: FilterWidth");
    original->SetFlags(ClParameter::eParamIn | ClParameter::eParamOptional);
    // Makes the cache differ from the member's 11, so the clone's 4 can only come from the
    // original's cache.
    original->SetCachedValue(4);

    const auto copy = original->Clone();
    auto* clone = dynamic_cast<TpParameterNumeric<int>*>(copy.get());
    ASSERT_NE(clone, nullptr);
    // A clone belongs to no container until it is added to one, while the original keeps its
    // owner.
    EXPECT_EQ(clone->GetOwner(), nullptr);
    EXPECT_EQ(original->GetOwner(), &container);
    EXPECT_STREQ(clone->GetName(), "nFilterWidth");
    EXPECT_STREQ(clone->GetDescription(), "In: FilterWidth");
    EXPECT_EQ(clone->GetFlags(), 5);
    EXPECT_EQ(clone->GetCached(), 4);
    EXPECT_EQ(clone->GetTargetAddress(), &member);
    EXPECT_EQ(*clone->GetValueType(), typeid(int));

    // The clone writes the same member.
    clone->SetValueAsInt(13);
    EXPECT_EQ(member, 13);

    // A plain parameter clones as a plain parameter.
    TpParameter<double> plain;
    EXPECT_NE(dynamic_cast<TpParameterBase<double>*>(plain.Clone().get()), nullptr);
}

TEST(ParameterCore, CallbacksReplaceTheMember)
{
    struct Store
    {
        double value = 1.5;
        int sets = 0;
    } store;
    TpParameterNumeric<double> parameter;
    // No variable is bound here: reads and writes go through the two functions, and the context
    // pointer carries the store to them. The store must therefore outlive the parameter's use of
    // it.
    parameter.SetCallbacks(
        &store,
        [](void* context, const double* value) {
            auto* s = static_cast<Store*>(context);
            s->value = *value;
            ++s->sets;
        },
        [](void* context) { return static_cast<Store*>(context)->value; });
    EXPECT_EQ(parameter.GetValue(), 1.5);
    parameter.SetFromString("0.25");
    EXPECT_EQ(store.value, 0.25);
    // Setting from text calls the setter exactly once, after "0.25" has been converted.
    EXPECT_EQ(store.sets, 1);

    // A context alone is not enough; two null functions are refused with -44.
    EXPECT_EQ(Catch([&] { parameter.SetCallbacks(&store, nullptr, nullptr); }).code, -44);
}

TEST(ParameterCore, MisuseFailsWithCodesInsteadOfCrashing)
{
    TpParameter<int> unbound;
    unbound.SetName("nWidth");
    const auto error = Catch([&] { unbound.GetCurrentValue(); });
    EXPECT_EQ(error.code, -701);
    // The message includes the parameter's name, so the unbound one can be identified.
    EXPECT_NE(error.message.find("nWidth"), std::string::npos);
    EXPECT_EQ(Catch([&] { unbound.StoreCache(); }).code, -701);

    int member = 1;
    unbound.BindTo(&member);
    TpParameter<double> otherType;
    // An int parameter refuses a double source or destination with -704 instead of converting the
    // value.
    EXPECT_EQ(Catch([&] { unbound.TakeCachedValue(otherType); }).code, -704);
    EXPECT_EQ(Catch([&] { unbound.CopyTo(otherType); }).code, -704);
    EXPECT_EQ(member, 1);
}

TEST(ParameterCore, PlainParametersHaveNoTextForm)
{
    int member = 3;
    TpParameter<int> parameter;
    parameter.BindTo(&member);
    std::size_t size = 16;
    char buffer[16];
    // All three calls run while the list is being built, before the loop checks the first result.
    for (const auto& error :
         {Catch([&] { parameter.FormatValue(buffer, size); }),
          Catch([&] { parameter.FormatCachedValue(buffer, size); }), Catch([&] { parameter.SetFromString("4"); })}) {
        EXPECT_EQ(error.code, -101);
        EXPECT_EQ(error.message, "Internal error.\nAbstract function");
    }
    EXPECT_EQ(member, 3);
}

TEST(ParameterCore, DoubleEqualityAtThePlainLevelIsExact)
{
    // BindTo caches the NaN as well, yet NaN never equals itself, so the parameter counts as
    // changed although nothing was modified.
    double member = std::numeric_limits<double>::quiet_NaN();
    TpParameter<double> parameter;
    parameter.BindTo(&member);
    EXPECT_FALSE(parameter.IsUnchanged());
    member = 1.0;
    // Epsilon is the distance from 1.0 to the next larger double, so even the smallest difference
    // counts.
    parameter.SetCached(1.0 + std::numeric_limits<double>::epsilon());
    EXPECT_FALSE(parameter.IsUnchanged());
}
