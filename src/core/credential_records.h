// Codecs of the credential records of the remote CredentialsResolverManagerInternal interface, by
// the record rules of binding/marshalling.h. "Username" and "Password" travel obscured with the
// calling thread's obscurer (marked with the obscured-text trait), except in
// UnresolvedObscuredCredentials, whose texts the caller obscured already. No text of these records
// reaches a trace or an error.
#ifndef VELRUN_CORE_CREDENTIAL_RECORDS_H_
#define VELRUN_CORE_CREDENTIAL_RECORDS_H_

#include "core/credentials_resolver.h"
#include "serialization/serializer.h"

namespace AccessManagement {

// The field trait maps: "Username" and "Password" -> [obscured-text trait]; the third ("Ticket")
// is kept for the peers that name it.
const Serialization::TraitMap& UnresolvedCredentialsTraitMap();
const Serialization::TraitMap& ResolvedCredentialsTraitMap();
const Serialization::TraitMap& TicketTraitMap();

Serialization::Serializer& WriteFields(Serialization::Serializer& serializer, const UnresolvedCredentials& logon);
Serialization::Serializer& WriteFields(Serialization::Serializer& serializer,
                                       const UnresolvedObscuredCredentials& logon);
Serialization::Serializer& WriteFields(Serialization::Serializer& serializer, const ResolvedCredentials& credentials);

// Reveals each text with the thread's obscurer; a text that does not reveal is kept as read.
Serialization::Deserializer& ReadFields(Serialization::Deserializer& deserializer, ResolvedCredentials& credentials);
// The serving side's mirrors.
Serialization::Deserializer& ReadFields(Serialization::Deserializer& deserializer, UnresolvedCredentials& logon);
Serialization::Deserializer& ReadFields(Serialization::Deserializer& deserializer,
                                        UnresolvedObscuredCredentials& logon);

const Serialization::TraitList& TypeTraitsOf(const UnresolvedCredentials*);
const Serialization::TraitList& TypeTraitsOf(const UnresolvedObscuredCredentials*);
const Serialization::TraitList& TypeTraitsOf(const ResolvedCredentials*);
// The type trait lists of the key-storage records, kept for the peers that name them; no record
// of this system carries them.
const Serialization::TraitList& ObjectLocatorTypeTraits();
const Serialization::TraitList& ObjectKeyTypeTraits();
const Serialization::TraitList& KeyStorageRefTypeTraits();
const Serialization::TraitList& StoredKeyInternalTypeTraits();
inline uint64_t ItemVersionOf(const UnresolvedCredentials*) { return 0; }
inline uint64_t ItemVersionOf(const UnresolvedObscuredCredentials*) { return 0; }
inline uint64_t ItemVersionOf(const ResolvedCredentials*) { return 0; }

}  // namespace AccessManagement

#endif  // VELRUN_CORE_CREDENTIAL_RECORDS_H_
