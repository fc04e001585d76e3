// Name keys of the channel properties that the remote Dml client reads from the units a data
// server sends: the channel's id and the notices of its creation, removal and failure.
#ifndef VELRUN_DML_CHANNEL_KEYS_H_
#define VELRUN_DML_CHANNEL_KEYS_H_

#include "por/name_ref.h"

namespace Dml {

inline const Por::NameRef& ChannelIdKey() {
  static const Por::NameRef key("ChannelID");
  return key;
}
inline const Por::NameRef& ChannelCreationKey() {
  static const Por::NameRef key("ChannelCreation");
  return key;
}
inline const Por::NameRef& ChannelRemovalKey() {
  static const Por::NameRef key("ChannelRemoval");
  return key;
}
inline const Por::NameRef& ChannelErrorKey() {
  static const Por::NameRef key("ChannelError");
  return key;
}

}  // namespace Dml

#endif  // VELRUN_DML_CHANNEL_KEYS_H_
