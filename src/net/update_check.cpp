#include "net/update_check.h"

UpdateCheckOutcome check_for_update(const HttpsClient &, const QString &, const QString &)
{
    return UpdateCheckOutcome::failed;
}
