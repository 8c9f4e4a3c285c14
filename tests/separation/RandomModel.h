#pragma once

#include "separation/network/model.h"
#include "support/SeededBits.h"

#include <memory>

namespace torvex::test
{

/** A 4-source container with its transformer, every weight drawn uniformly
    from [-scale, scale) by a generator seeded with the seed: the same seed
    gives the same model. About 160 MiB. */
inline std::unique_ptr<demucscpp::demucs_model> makeRandomModel (unsigned seed, float scale = 0.1f)
{
    auto model = std::make_unique<demucscpp::demucs_model>();
    model->is_4s = true;
    model->crosstransformer = std::make_unique<demucscpp::demucs_crosstransformer_4s>();

    SeededBits generator (seed);

    model->for_each_tensor ([&] (float* data, int64_t size) { fillUniform (generator, data, size, scale); });

    return model;
}

/** One random model (seed 17) for the whole test program, built at first
    use. A test that changes a weight puts it back before it ends. */
inline demucscpp::demucs_model& sharedRandomModel()
{
    static const auto model = makeRandomModel (17);
    return *model;
}

} // namespace torvex::test
