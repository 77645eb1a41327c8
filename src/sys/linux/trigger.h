// The trigger channel of a watch: one slot, no data. Every change source holds a sending
// end; the backend thread holds the receiving end and ends when every sender is gone.
#pragma once

#include "util/channel.h"

namespace corvane {

using TriggerSender = util::Sender<util::Signal>;
using TriggerReceiver = util::Receiver<util::Signal>;

}  // namespace corvane
