// Error codes of the Python module (module 0x01FA) and of its file and text helpers (0x023D, 0x023E).
#ifndef VELRUN_PYCOMMON_ERROR_CODES_H_
#define VELRUN_PYCOMMON_ERROR_CODES_H_

#include <cstdint>

namespace PyBind {

constexpr uint32_t kModuleCode = 0x01FA;

constexpr uint32_t kErrorInternal = 0x01FA0001;          // field TraceLevel
constexpr uint32_t kErrorPython = 0x01FA0002;            // fields pyerr, stack
constexpr uint32_t kErrorLength = 0x01FA0003;
constexpr uint32_t kErrorInvalidArgument = 0x01FA0004;
constexpr uint32_t kErrorDisposed = 0x01FA0005;
constexpr uint32_t kErrorComponentNotFound = 0x01FA0007;
constexpr uint32_t kErrorComponentRegistered = 0x01FA0008;
constexpr uint32_t kErrorComponentCast = 0x01FA0009;
constexpr uint32_t kErrorSignature = 0x01FA000A;
constexpr uint32_t kErrorNoTypeInfo = 0x01FA000B;
constexpr uint32_t kErrorAsyncException = 0x01FA0006;
constexpr uint32_t kErrorUnknownProtocol = 0x01FA000C;
constexpr uint32_t kErrorProtocolNotSupported = 0x01FA000D;
constexpr uint32_t kErrorConnectivity = 0x01FA000E;
constexpr uint32_t kErrorLocalProtocolNotSupported = 0x01FA000F;
constexpr uint32_t kErrorRemoteProtocolNotSupported = 0x01FA0010;
constexpr uint32_t kErrorConnectionExists = 0x01FA0011;
constexpr uint32_t kErrorNoConnection = 0x01FA0012;
constexpr uint32_t kErrorClosedConnection = 0x01FA0013;
constexpr uint32_t kErrorInterrupted = 0x01FA0014;
constexpr uint32_t kErrorLocalPeerShutdown = 0x01FA0014;  // the close error of connections at shutdown
constexpr uint32_t kErrorRemotePeerShutdown = 0x01FA0015;
constexpr uint32_t kErrorClosedByRequest = 0x01FA0016;
constexpr uint32_t kErrorGuidCreate = 0x01FA0017;
constexpr uint32_t kErrorGuidText = 0x01FA0018;
constexpr uint32_t kErrorFlatType = 0x01FA0019;
constexpr uint32_t kErrorMalformedFlat = 0x01FA001A;
constexpr uint32_t kErrorEmptyPropertyName = 0x01FA001F;
constexpr uint32_t kErrorEmptyTraitName = 0x01FA0020;
constexpr uint32_t kErrorCredentialsEmpty = 0x01FA0021;
constexpr uint32_t kErrorIntegerType = 0x01FA0022;
constexpr uint32_t kErrorIntMode = 0x01FA0023;
constexpr uint32_t kErrorParse = 0x01FA0024;
constexpr uint32_t kErrorNoUnitCoercion = 0x01FA0025;
constexpr uint32_t kErrorMalformedUnitCoercion = 0x01FA0026;
constexpr uint32_t kErrorUnitCast = 0x01FA0027;
constexpr uint32_t kErrorUninitializedUnit = 0x01FA0028;
constexpr uint32_t kErrorArrayElementAccess = 0x01FA0029;
constexpr uint32_t kErrorPropertyAccess = 0x01FA002A;
constexpr uint32_t kErrorCallStackEmpty = 0x01FA002B;
constexpr uint32_t kErrorUnexpectedType = 0x01FA002E;
constexpr uint32_t kErrorActionStarted = 0x01FA002F;
constexpr uint32_t kErrorRegistryDeduceType = 0x01FA0030;
constexpr uint32_t kErrorRegistryTypeName = 0x01FA0031;
constexpr uint32_t kErrorRegistryTypeMismatch = 0x01FA0032;
constexpr uint32_t kErrorRegistryHive = 0x01FA0033;
constexpr uint32_t kErrorInvalidViewSpec = 0x01FA001B;
constexpr uint32_t kErrorDmlCountZeroOrOne = 0x01FA002C;  // fields pattern, options
constexpr uint32_t kErrorDmlCountOne = 0x01FA002D;        // fields pattern, options
constexpr uint32_t kErrorNoDmlService = 0x01FA0035;
constexpr uint32_t kErrorNoTolService = 0x01FA0036;
constexpr uint32_t kErrorNoTolProxy = 0x01FA0038;
constexpr uint32_t kErrorQarnProjection = 0x01FA0034;
constexpr uint32_t kErrorNoQarnService = 0x01FA0037;
constexpr uint32_t kErrorNoQarnProxy = 0x01FA0039;
constexpr uint32_t kErrorNoProtectedStorage = 0x01FA003A;
constexpr uint32_t kErrorSubscriptionBacklog = 0x01FA003B;

// Script errors: module 0x01FA, number 1024 + the script's own code (1..64511).
constexpr uint32_t kScriptErrorBase = 1024;
constexpr uint32_t kMaxScriptCode = 64511;
constexpr uint32_t kErrorLogic = 0x01FA0000 | kScriptErrorBase;

}  // namespace PyBind

namespace PyCommon {

constexpr uint32_t kErrorFopen = 0x023D0017;          // fields filename, code
constexpr uint32_t kErrorSpecialDirectory = 0x023D0018;
constexpr uint32_t kErrorStringEncode = 0x023E0001;   // fields from, to
constexpr uint32_t kErrorStatDirectory = 0x023E000B;

}  // namespace PyCommon

#endif  // VELRUN_PYCOMMON_ERROR_CODES_H_
