// A listing of the objects of an object file of either version, for the
// command line's --list.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace vorbel {

// Calls line once for each line of the listing of the named file:
//   "NAME: version V"                            first, V is 0 or 1
//   "  offset=O type=T id=I master=M size=S"     one per object, in file order;
//                                                O is where its header begins,
//                                                master only in version 1, and
//                                                " deleted" follows for type
//                                                65535 in version 1
//   "  N objects"                                last ("1 object")
// A damaged file is listed up to the damage: a header cut short by the end of
// the file gets "  offset=O header cut short (K of H bytes)", and an object
// whose size is negative or whose body runs past the end gets a note in
// parentheses; nothing after it is listed. The file is opened for reading
// only and held against no one (OpenMode::kReadShared: a listing never
// keeps a conversion from the file), by the object file class of its
// version, whose walk lists it.
// Throws EFileError when the file cannot be opened, and that class's
// EKVXError "NAME: MESSAGE" for a wrong magic: kvxfile's, since only a file
// that begins "KVX1" goes to the version-1 class.
void ListObjects(const std::string& file_name,
                 const std::function<void(std::string_view line)>& line);

}  // namespace vorbel
