#include "analysis/AutoEdit.h"

#include "engine/TorvexEngine.h"

namespace torvex
{

AutoEdit::AutoEdit (std::shared_ptr<TorvexEngine> engineToUse, std::string path)
    : engine (std::move (engineToUse)), currentAudioPath (std::move (path))
{
}

} // namespace torvex
