// CXmlNode: the small in-memory XML element tree used for web-service request bodies and
// replies, play and quality events. Parsing runs over Expat; writing is done here.
#pragma once

#include <list>
#include <map>
#include <string>

class CXmlNode {
public:
  CXmlNode();
  explicit CXmlNode(CXmlNode* parent);
  CXmlNode(const std::wstring& name, const std::wstring& value, bool raw, CXmlNode* parent);
  // Deep copies. The copy keeps the source's parent pointer; the copied children point at
  // the copy, so nothing in the copy refers into the source tree.
  CXmlNode(const CXmlNode& other);
  CXmlNode& operator=(const CXmlNode& other);
  ~CXmlNode();

  virtual int GetChildCount();
  // Throws std::out_of_range for an index outside 0 to count - 1.
  virtual CXmlNode& GetChild(int index);
  virtual CXmlNode* GetParent();
  virtual void SetParent(CXmlNode* parent);
  // Parses the text and appends its tree below this node; throws std::runtime_error
  // "XML_Parse() failed." when the text is not well-formed (what was built stays).
  virtual void Load(const std::wstring& text);
  virtual CXmlNode* Find(const std::wstring& name);
  virtual bool FindAttribute(int& out, const std::wstring& name);
  virtual bool FindAttribute(bool& out, const std::wstring& name);
  virtual bool FindAttribute(std::wstring& out, const std::wstring& name);
  virtual void GetAttributes(std::map<std::wstring, std::wstring>& attributes);
  virtual std::wstring GetAttribute(const std::wstring& name);
  virtual CXmlNode& SetAttribute(const std::wstring& name, const std::wstring& value);
  virtual std::wstring GetName();
  virtual CXmlNode& SetName(const std::wstring& name);
  virtual std::wstring GetValue();
  virtual CXmlNode& SetValue(const std::wstring& value, bool raw);
  virtual std::wstring& GetDocumentString(std::wstring& out, const std::wstring& indent, const std::wstring& lineEnd,
                                          bool declaration);

  // The new child as stored in the list; valid while this node lives.
  CXmlNode& AddChild(const std::wstring& name, const std::wstring& value);

  // Elements nested deeper than this in a loaded text make Load fail; the tree is walked
  // recursively, so hostile input must not be able to exhaust the stack.
  static constexpr int kMaxLoadDepth = 1000;

protected:
  CXmlNode* InternalFind(const std::wstring& name);
  std::wstring StreamAttributes();

  static void StartElementHandler(void* userData, const char* name, const char** attributes);
  static void EndElementHandler(void* userData, const char* name);
  static void CharacterDataHandler(void* userData, const char* text, int length);

private:
  void Reparent();

  std::wstring m_name;
  std::wstring m_value;
  CXmlNode* m_parent = nullptr;  // not owned
  bool m_raw = false;
  std::map<std::wstring, std::wstring> m_attributes;
  std::list<CXmlNode> m_children;
};
