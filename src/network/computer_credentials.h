// Asking the application for new credentials for a computer whose logon was refused: the credentials
// hook of the file-object layer is called with a directory of the computer, on which it sets the
// new user name and password through the set-credentials request.
#ifndef VELRUN_NETWORK_COMPUTER_CREDENTIALS_H_
#define VELRUN_NETWORK_COMPUTER_CREDENTIALS_H_

#include "common/error.h"

class ComputerIdentifierPrivateData;

// Success when the hook set new credentials; 0x30437 without a hook or directory, 0x30436 when
// the hook declined. Called without the network lock.
Common::Error AskComputerCredentials(ComputerIdentifierPrivateData* record);

#endif  // VELRUN_NETWORK_COMPUTER_CREDENTIALS_H_
