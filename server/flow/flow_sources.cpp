/*
 * Provides one shared set of sources, built on the first call and kept until exit.
 */
#include "server/flow/flow_sources.h"

#include "server/base/timestamp.h"
#include "server/base/uuid.h"

namespace velk {

const FlowSources& system_flow_sources() {
  static const FlowSources sources{timestamp_text_now, random_uuid_v4};
  return sources;
}

}  // namespace velk
