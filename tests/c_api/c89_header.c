/* The C interface's header read by a C89 compiler (compiled with -std=c89
   -pedantic-errors): its types and constants in use. */
#include "script_host/ScriptBridgeC.h"

/* The number of distinct status names sb_status_text gives for the status
   constants the header declares. */
int c89_header_status_count(void) {
    static const int statuses[] = {SB_OK,
                                   SB_ERR_NULL_ARGUMENT,
                                   SB_ERR_INVALID_HANDLE,
                                   SB_ERR_CLOSED,
                                   SB_ERR_ALREADY_OPEN,
                                   SB_ERR_FAILED,
                                   SB_ERR_BUFFER_TOO_SMALL,
                                   SB_ERR_INTERNAL};
    const char* unknown = sb_status_text(1);
    int count = 0;
    unsigned i;
    for (i = 0; i < sizeof statuses / sizeof statuses[0]; ++i) {
        if (sb_status_text(statuses[i]) != unknown) ++count;
    }
    return count;
}
