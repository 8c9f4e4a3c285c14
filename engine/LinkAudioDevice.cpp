#include "engine/LinkAudioDevice.h"

#include "engine/LinkEngine.h"
#include "engine/PlayListScheduler.h"

#include <sched.h>

namespace torvex
{

LinkAudioDevice::LinkAudioDevice (std::shared_ptr<LinkEngine> link, std::shared_ptr<PlayListScheduler> playListScheduler)
    : linkEngine (std::move (link)), scheduler (std::move (playListScheduler))
{
}

LinkAudioDevice::~LinkAudioDevice() = default;

void LinkAudioDevice::setBypassed (bool shouldBeBypassed)
{
    bypassed.exchange (shouldBeBypassed);

    if (! shouldBeBypassed)
        return;

    while (inCallback.load())
        sched_yield();
}

} // namespace torvex
