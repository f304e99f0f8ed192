#pragma once
// The socket component reports failures with Windows Sockets error numbers and their texts, as
// the programs were designed; errno values are translated through one table.

namespace kit {

// The Winsock number of an errno value; anything without its own number becomes 10000 + errno.
int winsockCode(int err);

// The description of a Winsock error number; "未知错误" for every number not in the table.
const char* winsockErrorText(int code);

}  // namespace kit
