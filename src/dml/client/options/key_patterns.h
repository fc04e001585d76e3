// Key and type patterns of Dml requests. A pattern that carries "ObjectID" selects the one object
// whose key equals the pattern without that trait; a type pattern selects the objects of a class
// (the trait "Is"). The key views show a key as a reference to its object ("ForeignKey") or a
// reference as a key ("PrimaryKey").
#ifndef VELRUN_DML_CLIENT_OPTIONS_KEY_PATTERNS_H_
#define VELRUN_DML_CLIENT_OPTIONS_KEY_PATTERNS_H_

#include <memory>

#include "dml/view_spec.h"
#include "por/unit_factory.h"

namespace Dml {

// The unit with the flag trait "ObjectID" added.
std::unique_ptr<Por::Construction::Unit> MarkObjectId(std::unique_ptr<Por::Construction::Unit> unit,
                                                      Por::Construction::UnitFactory& factory);
// A copy of the key, given the flag "PrimaryKey" when its root carries neither "PrimaryKey" nor
// "ForeignKey", then marked "ObjectID". The key itself is not changed.
std::unique_ptr<Por::Construction::Unit> MakeKeyPattern(const Por::View::Unit& key,
                                                        Por::Construction::UnitFactory& factory);
// An empty composite carrying "Is" = the type name.
std::unique_ptr<Por::Construction::Unit> MakeTypePattern(const Common::WString& type,
                                                         Por::Construction::UnitFactory& factory);
// {the type pattern, no options}.
ViewSpec MakeTypeViewSpec(const Common::WString& type, Por::Construction::UnitFactory& factory);
// The request with its options replaced.
ViewSpec WithOptions(const ViewSpec& view, std::shared_ptr<const Por::View::Unit> options);

// Views of `unit` (which must outlive them) whose own "PrimaryKey" traits read as one Nil
// "ForeignKey", or the other way round; values, properties and other traits are the unit's.
std::unique_ptr<const Por::View::Unit> AsForeignKey(const Por::View::Unit& unit);
std::unique_ptr<const Por::View::Unit> AsPrimaryKey(const Por::View::Unit& unit);

}  // namespace Dml

#endif  // VELRUN_DML_CLIENT_OPTIONS_KEY_PATTERNS_H_
