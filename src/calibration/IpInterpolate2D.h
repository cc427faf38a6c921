#pragma once

#include "foundation/Array.h"
#include "foundation/FpImage.h"
#include "foundation/Vector.h"
#include "imaging/ImageDataTypeCheck.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <memory>

// The thin-plate kernel of the squared distance s, without an affine part.
struct ClRadialBasisSquaredDist
{
    static double Evaluate(double s) { return s > 0.0 ? s * std::log(s) : 0.0; }
};

// Spreads values known at scattered points over whole images: a radial-basis function is fitted
// through each value set and evaluated exactly on a grid of nodes every block-size pixels (with a
// last node row and column at the image edge); the pixels between nodes are filled bilinearly.
// The owner sets the members below and runs Execute.
template <class Basis>
class ClIpInterpolate2D : public NewIpBase::ClIpProcessorBase
{
public:
    ClIpInterpolate2D();

    void SetDefaults() override;
    void BindParameters(ClParameterContainer& container) override;
    std::unique_ptr<ClProcessorBase> New() const override;
    const char* GetName() const override { return "ClIpInterpolate2D"; }
    // True when CheckParameters passes.
    bool IsInputSupported() override;
    // The accepted-type list is kept for callers; no input image is checked against it.
    void CheckDataType() override {}
    // 0, or -44 for an unsupported output type or a singular system; parameter errors throw.
    int Process() override;
    // Throws -44 with a text naming the first unusable setting.
    void CheckParameters() const;

    // value set s holds the value of point m at index s * n + m
    const double* m_pdInValues = nullptr;
    const TpArrayStatic<ClVector>* m_pInReferencePoints = nullptr; // borrowed
    int m_nInTargetWidth = 0;
    int m_nInTargetHeight = 0;
    int m_nValueSetCount = 1;
    int m_nBlockSize = 1;
    ClImage::EDataType m_eOutImageType = ClImage::eTypeUnknown;
    TpArrayStatic<ClImage*> m_apOutImages; // one borrowed image per value set
    double m_dLowerLimit = -DBL_MAX;
    double m_dUpperLimit = DBL_MAX;

private:
    // Creates the outputs and interpolates with the limits narrowed to the type's range.
    template <typename T>
    int Run(T);
    template <typename T>
    int Interpolate(double lower, double upper);

    // Weights of every value set, solved from the kernel matrix of the points; false when the
    // system is singular.
    bool SolveWeights(std::unique_ptr<double[]>& weights) const;
};

extern template class ClIpInterpolate2D<ClRadialBasisSquaredDist>;
