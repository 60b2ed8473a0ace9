#include "dsp/Ballistics.h"
#include "dsp/GainComputer.h"
#include "dsp/OnePoleHpf.h"
#include "dsp/Saturator.h"
#include "dsp/VectorMath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <math.h>
#include <random>
#include <string>
#include <vector>

namespace
{
// Distance in units in the last place between two finite floats.
int ulpDistance (float a, float b)
{
    if (a == b)
        return 0;

    int32_t ia, ib;
    std::memcpy (&ia, &a, sizeof ia);
    std::memcpy (&ib, &b, sizeof ib);
    ia = ia < 0 ? std::numeric_limits<int32_t>::min() - ia : ia;
    ib = ib < 0 ? std::numeric_limits<int32_t>::min() - ib : ib;
    return std::abs (ia - ib);
}
} // namespace

// The vector maths must be the functions it claims to be, to a few ulp, over
// the ranges the stages feed it, on whichever instruction set this CPU picked.
TEST (VectorMath, AgreesWithTheScalarLibraryToAFewUlp)
{
    struct Case
    {
        const char* what;
        void (*vector) (float*, int) noexcept;
        float (*scalar) (float);
        float from, to;
        int ulps;
    };

    // tanh is a rational fit whose rounding errors reach 5 ulp (3.5e-7) near |x| = 4.
    const Case cases[] = {
        { "log10 of detector levels", varlin::vec::log10, ::log10f, 1.0e-12f, 1.0e3f, 4 },
        { "exp10 of gains", varlin::vec::exp10, ::exp10f, -4.0f, 2.0f, 4 },
        { "tanh of the saturator's arguments", varlin::vec::tanh, ::tanhf, -20.0f, 20.0f, 5 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.what) + " on " + varlin::vec::instructionSet());
        constexpr int count = 4096;
        std::vector<float> values (count);

        for (int i = 0; i < count; ++i)
        {
            const auto t = (float) i / (count - 1);
            values[(size_t) i] = c.from > 0.0f ? c.from * std::pow (c.to / c.from, t) : c.from + (c.to - c.from) * t;
        }

        auto results = values;
        c.vector (results.data(), count);

        auto worst = 0;

        for (int i = 0; i < count; ++i)
            worst = std::max (worst, ulpDistance (results[(size_t) i], c.scalar (values[(size_t) i])));

        EXPECT_LE (worst, c.ulps);
    }
}

TEST (VectorMath, ResultDoesNotDependOnThePositionInTheArray)
{
    std::vector<float> values (varlin::vec::paddedLength (37));

    for (size_t i = 0; i < values.size(); ++i)
        values[i] = 0.013f * (float) i - 0.2f;

    for (size_t shift = 1; shift < 16; shift += 5)
    {
        std::vector<float> shifted (values.size() + 16, 0.0f);
        std::copy (values.begin(), values.end(), shifted.begin() + (long) shift);
        auto direct = values;
        varlin::vec::tanh (direct.data(), (int) direct.size());
        varlin::vec::tanh (shifted.data(), (int) shifted.size());

        for (size_t i = 0; i < values.size(); ++i)
            ASSERT_EQ (direct[i], shifted[i + shift]) << "shift " << shift << ", element " << i;
    }
}

// The one-pass gain and saturation must give exactly what its steps give one
// after the other, whatever the length (vector tails included), and must not
// write past the end.
TEST (VectorMath, ShapedTanhEqualsItsStepsAtEveryLength)
{
    const varlin::vec::TanhShape shape { 0.25f, 0.45f, 0.11f, 2.3f };
    std::mt19937 random (7);
    std::uniform_real_distribution<float> inputs (-2.0f, 2.0f), gains (0.0f, 1.5f);

    for (int length = 1; length <= 41; ++length)
    {
        SCOPED_TRACE ("length " + std::to_string (length));
        std::vector<float> input ((size_t) length), gain ((size_t) length);

        for (int i = 0; i < length; ++i)
        {
            input[(size_t) i] = inputs (random);
            gain[(size_t) i] = gains (random);
        }

        std::vector<float> expected ((size_t) varlin::vec::paddedLength (length), 0.0f);

        for (int i = 0; i < length; ++i)
            expected[(size_t) i] = (input[(size_t) i] * gain[(size_t) i] + shape.bias) * shape.drive;

        varlin::vec::tanh (expected.data(), (int) expected.size());

        std::vector<float> output ((size_t) length + 1, 1234.0f);
        varlin::vec::shapedTanh (input.data(), gain.data(), output.data(), length, shape);

        for (int i = 0; i < length; ++i)
            ASSERT_EQ (output[(size_t) i], (expected[(size_t) i] - shape.offset) * shape.inverseSlope) << "element " << i;

        EXPECT_EQ (output[(size_t) length], 1234.0f);

        // With an output gain and a value taken off, folded into one multiply-add:
        // the same within a rounding or two of the output's size.
        if (varlin::vec::hasFusedMultiplyAdd())
        {
            constexpr float scale = 0.7f;
            std::vector<float> subtract ((size_t) length), scaled ((size_t) length + 1, 1234.0f);

            for (int i = 0; i < length; ++i)
                subtract[(size_t) i] = 0.01f * inputs (random);

            varlin::vec::avx2fma::shapedTanhScaled (input.data(), gain.data(), scaled.data(), length, shape, scale, subtract.data());

            for (int i = 0; i < length; ++i)
                ASSERT_NEAR (scaled[(size_t) i], scale * output[(size_t) i] - subtract[(size_t) i], 1.0e-6f) << "element " << i;

            EXPECT_EQ (scaled[(size_t) length], 1234.0f);
        }
    }
}

// The stages' gain step scales the reduction and takes exp10 in one pass:
// exactly the product and then exp10, as the separate steps give them.
TEST (VectorMath, ScaledExp10EqualsTheProductThenExp10)
{
    if (! varlin::vec::hasFusedMultiplyAdd())
        GTEST_SKIP() << "the 8-wide kernels run only with AVX2 and FMA";

    std::mt19937 random (11);
    std::uniform_real_distribution<float> reductionsDb (-5.0f, 90.0f);

    for (const auto scale : { -0.05f, -0.025f, 0.3f })
    {
        for (int length = 8; length <= 48; length += 8)
        {
            SCOPED_TRACE ("scale " + std::to_string (scale) + ", length " + std::to_string (length));
            std::vector<float> values ((size_t) length);

            for (auto& value : values)
                value = reductionsDb (random);

            values.front() = 0.0f;
            values.back() = 1.0e4f; // beyond exp10's clamp once scaled

            auto expected = values;

            for (auto& value : expected)
                value *= scale;

            varlin::vec::exp10 (expected.data(), length);
            varlin::vec::avx2fma::scaledExp10 (values.data(), length, scale);

            for (int i = 0; i < length; ++i)
                ASSERT_EQ (std::memcmp (&values[(size_t) i], &expected[(size_t) i], sizeof (float)), 0) << "element " << i << ": " << values[(size_t) i] << " vs " << expected[(size_t) i];
        }
    }
}

// The meters' peak, the largest reduction and the loudness followers' sums
// (alone, together, and together with the copy of the dry input),
// at lengths around the vector width: a NaN anywhere (vector body or tail)
// makes the peak NaN and is passed over by the largest, and the sums land in
// the documented partials exactly.
TEST (VectorMath, PeakAndSquaresCoverEveryValue)
{
    std::mt19937 random (3);
    std::uniform_real_distribution<float> values (-1.0f, 1.0f);
    const auto nan = std::numeric_limits<float>::quiet_NaN();

    for (int length = 0; length <= 19; ++length)
    {
        SCOPED_TRACE ("length " + std::to_string (length));
        std::vector<float> x ((size_t) length);

        for (auto& value : x)
            value = values (random);

        auto expectedPeak = 0.0f;
        auto expectedLargest = 0.0f;
        double expectedPartials[8] {};

        for (int i = 0; i < length; ++i)
        {
            expectedPeak = std::max (expectedPeak, std::abs (x[(size_t) i]));
            expectedLargest = std::max (expectedLargest, x[(size_t) i]);
            expectedPartials[i < length / 8 * 8 ? i % 8 : 0] += (double) x[(size_t) i] * (double) x[(size_t) i];
        }

        EXPECT_EQ (varlin::vec::peakMagnitude (x.data(), length), expectedPeak);
        EXPECT_EQ (varlin::vec::largest (x.data(), length), expectedLargest);

        double partials[8] {};
        varlin::vec::addSquares (x.data(), length, partials);

        // The one-pass copy adds the same squares onto sums already running, and copies every value.
        double runningPartials[8] { 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0 };
        double copiedPartials[8] { 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0 };
        double measuredPartials[8] { 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0 };
        varlin::vec::addSquares (x.data(), length, runningPartials);
        EXPECT_EQ (varlin::vec::measure (x.data(), length, measuredPartials), expectedPeak);
        std::vector<float> copy ((size_t) length + 1, 9.0f);
        EXPECT_EQ (varlin::vec::copyMeasuring (x.data(), copy.data(), length, copiedPartials), expectedPeak);
        EXPECT_TRUE (std::equal (x.begin(), x.end(), copy.begin()));
        EXPECT_EQ (copy.back(), 9.0f) << "wrote past the end";

        for (int lane = 0; lane < 8; ++lane)
        {
            EXPECT_EQ (partials[lane], expectedPartials[lane]) << "lane " << lane;
            EXPECT_EQ (copiedPartials[lane], runningPartials[lane]) << "lane " << lane;
            EXPECT_EQ (measuredPartials[lane], runningPartials[lane]) << "lane " << lane;
        }

        for (int at = 0; at < length; ++at)
        {
            auto withNaN = x;
            withNaN[(size_t) at] = nan;
            EXPECT_TRUE (std::isnan (varlin::vec::peakMagnitude (withNaN.data(), length))) << "NaN at " << at;
            EXPECT_TRUE (std::isnan (varlin::vec::copyMeasuring (withNaN.data(), copy.data(), length, copiedPartials))) << "NaN at " << at;
            EXPECT_TRUE (std::isnan (varlin::vec::measure (withNaN.data(), length, measuredPartials))) << "NaN at " << at;
            EXPECT_LE (varlin::vec::largest (withNaN.data(), length), expectedLargest) << "NaN at " << at;
        }

        if (length > 0)
        {
            auto withInfinity = x;
            withInfinity[(size_t) length - 1] = -std::numeric_limits<float>::infinity();
            EXPECT_EQ (varlin::vec::peakMagnitude (withInfinity.data(), length), std::numeric_limits<float>::infinity());
        }
    }
}

// Several channels in one call (the engine's dry copy and wet loudness) give
// the sums of one call per channel in order, bit for bit, and the larger
// peak; a NaN in the second channel alone still makes the peak NaN.
TEST (VectorMath, ChannelsInOneCallMatchOneCallPerChannel)
{
    std::mt19937 random (5);
    std::uniform_real_distribution<float> values (-1.0f, 1.0f);

    for (int length = 0; length <= 19; ++length)
    {
        for (const auto nanInSecond : { false, true })
        {
            SCOPED_TRACE ("length " + std::to_string (length) + (nanInSecond ? ", NaN in the second channel" : ""));
            std::vector<float> left ((size_t) length), right ((size_t) length);

            for (auto* channel : { &left, &right })
                for (auto& value : *channel)
                    value = values (random);

            if (nanInSecond && length > 0)
                right[(size_t) length - 1] = std::numeric_limits<float>::quiet_NaN();

            double perChannel[8] { 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0 };
            std::vector<float> leftCopy ((size_t) length), rightCopy ((size_t) length);
            const auto leftPeak = varlin::vec::copyMeasuring (left.data(), leftCopy.data(), length, perChannel);
            const auto rightPeak = varlin::vec::copyMeasuring (right.data(), rightCopy.data(), length, perChannel);

            const float* sources[] { left.data(), right.data() };
            std::vector<float> leftTogether ((size_t) length + 1, 9.0f), rightTogether ((size_t) length + 1, 9.0f);
            float* destinations[] { leftTogether.data(), rightTogether.data() };
            double copied[8] { 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0 };
            double measured[8] { 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0 };
            const auto copiedPeak = varlin::vec::copyMeasuring (sources, destinations, 2, length, copied);
            const auto measuredPeak = varlin::vec::measure (sources, 2, length, measured);

            if (nanInSecond && length > 0)
            {
                EXPECT_TRUE (std::isnan (copiedPeak));
                EXPECT_TRUE (std::isnan (measuredPeak));
            }
            else
            {
                EXPECT_EQ (copiedPeak, std::max (leftPeak, rightPeak));
                EXPECT_EQ (measuredPeak, copiedPeak);
            }

            for (int lane = 0; lane < 8; ++lane)
            {
                EXPECT_EQ (std::memcmp (&copied[lane], &perChannel[lane], sizeof (double)), 0) << "lane " << lane;
                EXPECT_EQ (std::memcmp (&measured[lane], &perChannel[lane], sizeof (double)), 0) << "lane " << lane;
            }

            EXPECT_TRUE (std::equal (left.begin(), left.end(), leftTogether.begin()));
            // Bit for bit, so that a NaN compares; an empty vector may have no data to compare.
            EXPECT_TRUE (right.empty() || std::memcmp (right.data(), rightTogether.data(), right.size() * sizeof (float)) == 0);
            EXPECT_EQ (leftTogether.back(), 9.0f) << "wrote past the end";
            EXPECT_EQ (rightTogether.back(), 9.0f) << "wrote past the end";
        }
    }
}

TEST (BiasedTanh, SilenceStaysSilentUnityGainAtZeroAndEvenHarmonicAsymmetry)
{
    struct Case
    {
        float bias, drive;
    };

    const Case cases[] = { { 0.15f, 0.35f }, { 0.15f, 2.75f }, { 0.25f, 0.45f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.bias) + " / " + std::to_string (c.drive));
        varlin::BiasedTanh saturator;
        saturator.setShape (c.bias, c.drive);

        float values[] { 0.0f, 1.0e-4f, -1.0e-4f, 0.5f, -0.5f, 1.0f, -1.0f };
        const float unity[] { 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f };
        saturator.process (values, unity, values, 7);

        EXPECT_EQ (values[0], 0.0f);
        EXPECT_NEAR (values[1], 1.0e-4f, 1.0e-7f); // slope one at zero
        EXPECT_NEAR (values[2], -1.0e-4f, 1.0e-7f);

        // The bias pushes the curve: positive peaks compress more than negative ones,
        // so their sum (the even part) is negative and grows with level.
        const auto evenHalf = values[3] + values[4];
        const auto evenFull = values[5] + values[6];
        EXPECT_LT (evenHalf, 0.0f);
        EXPECT_LT (evenFull, evenHalf);
        EXPECT_LT (values[5], 1.0f);
    }
}

TEST (DbBallistics, AttacksAndReleasesWithTheirOwnTimeConstants)
{
    const auto sampleRate = 48000.0;
    const varlin::DbBallistics ballistics { varlin::onePoleCoeff (0.001, sampleRate), varlin::onePoleCoeff (0.1, sampleRate) };

    auto grDb = 0.0f;
    for (int i = 0; i < 48; ++i) // one attack time constant towards 10 dB
        grDb = ballistics.next (grDb, 10.0f);
    EXPECT_NEAR (grDb, 10.0f * (1.0f - std::exp (-1.0f)), 0.01f);

    grDb = 10.0f;
    for (int i = 0; i < 4800; ++i) // one release time constant towards 0 dB
        grDb = ballistics.next (grDb, 0.0f);
    EXPECT_NEAR (grDb, 10.0f * std::exp (-1.0f), 0.01f);

    EXPECT_EQ (varlin::onePoleCoeff (0.0, sampleRate), 0.0f); // zero time is instant
}

// The stages run the knee over blocks in a choice-free form; it must be the same
// curve as the per-level one on both sides of the knee, at its edges and inside.
TEST (SoftKnee, BlockFormIsTheSameCurveAsThePerLevelOne)
{
    const varlin::SoftKnee knees[] = { { 4.0f, 4.0f }, { 30.0f, 2.0f }, { 3.0f, 12.0f }, { 10.0f, 6.0f }, { 4.0f, 0.0f } };
    const float levelsDb[] = { -60.0f, -7.0f, -6.0f, -3.0f, -2.0f, -1.0f, -0.5f, 0.0f, 0.5f, 1.0f, 2.0f, 3.0f, 6.0f, 7.0f, 18.0f, 40.0f };

    for (const auto& knee : knees)
    {
        float values[std::size (levelsDb)];
        std::copy (std::begin (levelsDb), std::end (levelsDb), values);
        knee.gainReductionDbInPlace (values, (int) std::size (values));

        for (size_t i = 0; i < std::size (levelsDb); ++i)
        {
            SCOPED_TRACE ("ratio " + std::to_string (knee.ratio) + ", knee " + std::to_string (knee.kneeDb) + " dB, level " + std::to_string (levelsDb[i]));
            EXPECT_NEAR (values[i], knee.gainReductionDb (levelsDb[i]), 1.0e-5f);
            EXPECT_GE (values[i], 0.0f);
        }
    }
}

TEST (OnePoleHpf, CutoffIsWhereTheGainIsThreeDecibelsDown)
{
    for (const auto sampleRate : { 44100.0, 96000.0, 192000.0 })
    {
        for (const auto cutoffHz : { varlin::dcBlockerHz, varlin::detectorHpfHz })
        {
            auto gainAt = [&] (double frequencyHz)
            {
                varlin::OnePoleHpf filter;
                filter.setCutoff (cutoffHz, sampleRate);
                const auto numSamples = (int) (sampleRate * 1.0);
                auto peak = 0.0f;

                for (int i = 0; i < numSamples; ++i)
                {
                    const auto y = filter.process ((float) std::sin (2.0 * 3.14159265358979323846 * frequencyHz * i / sampleRate));

                    if (i > numSamples / 2)
                        peak = std::max (peak, std::abs (y));
                }

                return 20.0 * std::log10 (peak);
            };

            EXPECT_NEAR (gainAt (cutoffHz), -3.0, 0.1) << cutoffHz << " Hz at " << sampleRate;
            EXPECT_NEAR (gainAt (cutoffHz * 20.0), 0.0, 0.1) << cutoffHz << " Hz at " << sampleRate;
        }
    }
}
