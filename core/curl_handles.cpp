/*
 * Runs libcurl's global set-up once per process and reports its result.
 */
#include "core/curl_handles.h"

namespace kovanta {

bool curl_ready() {
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ok;
}

}  // namespace kovanta
