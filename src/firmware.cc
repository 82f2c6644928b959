// SPDX-License-Identifier: ISC
// delete_firmware: removes the downloaded image as the service account, so
// that only a file the account may remove goes.
#include <unistd.h>

#include "methods.h"
#include "service_account.h"

int delete_firmware(struct ubus_context *, struct ubus_object *, struct ubus_request_data *,
		    const char *, struct blob_attr *)
{
	return run_as_service_account(
		[](const child_user &) { return unlink("/tmp/firmware.img") == 0 ? 0 : 1; });
}
