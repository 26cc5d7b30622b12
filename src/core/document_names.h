#pragma once
// Names that become cloud document ids (user names, department names).
#include <string>

namespace zorvik {

// False for names Firestore can never hold as a document id: empty, ".", "..",
// containing "/", of the form __x__, or over 1500 bytes.
bool is_writable_document_id(const std::string& id);

} // namespace zorvik
