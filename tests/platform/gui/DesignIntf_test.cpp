/*
 * Exercises the registry that pairs component classes and properties with their design-time
 * editors, and the editors it hands out. Two small component classes, one derived from the other,
 * supply the class info that registration and lookup are keyed on. The registry tests build
 * components under a root on the stack, register factories that make recognisable editors, then
 * ask for an editor and check which one came back. A recording designer takes the place of a real
 * form designer, so created components and modifications can be counted and inspected.
 */
#include "platform/gui/DesignIntf.h"

#include <gtest/gtest.h>

#include <QAction>

#include "platform/data/DataSet.h"
#include "platform/data/StringListSet.h"
#include "tests/support/gui/GuiTest.h"
#include "tests/support/gui/RecordingDesigner.h"

namespace {

// Carries one property of each kind the tests ask for: a text, a list of lines and a reference to
// another component. The data source starts out null, which the field name test relies on for its
// first case.
class TThing : public data::TComponent {
  QLN_DATA_CLASS()
 public:
  explicit TThing(data::TComponent* owner) : TComponent(owner) {}
  std::string Caption() const { return caption_; }
  void SetCaption(const std::string& v) { caption_ = v; }
  std::vector<std::string> Lines() const { return lines_; }
  void SetLines(const std::vector<std::string>& v) { lines_ = v; }
  data::TDataSource* DataSource() const { return source_; }
  void SetDataSource(data::TDataSource* v) { source_ = v; }

 private:
  std::string caption_;
  std::vector<std::string> lines_;
  data::TDataSource* source_ = nullptr;
};

class TSpecialThing : public TThing {
  QLN_DATA_CLASS()
 public:
  using TThing::TThing;
};

// The lambda runs once, on the first call, and later calls return the same object, so references
// to it and to its properties stay valid between tests. The Lines entry is filled in by hand with
// two accessors that cast without a check; they must be given a TThing or a class derived from it.
const data::TClassInfo& TThing::StaticClass() {
  static const data::TClassInfo info = [] {
    data::TClassInfo i("TThing", &TComponent::StaticClass());
    i.Props.push_back(data::StrProp("Caption", &TThing::Caption, &TThing::SetCaption));
    data::TPropInfo lines;
    lines.Name = "Lines";
    lines.Kind = data::TPropKind::Strings;
    lines.GetLines = [](const data::TPersistent& o) { return static_cast<const TThing&>(o).Lines(); };
    lines.SetLines = [](data::TPersistent& o, const std::vector<std::string>& v) { static_cast<TThing&>(o).SetLines(v); };
    i.Props.push_back(lines);
    i.Props.push_back(data::ComponentProp("DataSource", &TThing::DataSource, &TThing::SetDataSource));
    // Lets a component be made from the class info alone, given its owner. The info of
    // TSpecialThing sets no such function itself.
    i.NewComponent = [](data::TComponent* owner) -> data::TComponent* { return new TThing(owner); };
    return i;
  }();
  return info;
}

// Adds no properties of its own. The link to the parent info is what makes Caption and Lines
// reachable for this class, as the property editor test shows when it asks for both on a
// TSpecialThing.
const data::TClassInfo& TSpecialThing::StaticClass() {
  static const data::TClassInfo info("TSpecialThing", &TThing::StaticClass());
  return info;
}

// A component editor that says which registration made it.
class NamedEditor : public gui::TComponentEditor {
 public:
  NamedEditor(data::TComponent* c, gui::IDesigner* d, std::string verb) : TComponentEditor(c, d), verb_(std::move(verb)) {}
  int GetVerbCount() override { return 1; }
  std::string GetVerb(int) override { return verb_; }
  // Counts calls instead of acting, so a test can see whether Edit reached the verb.
  void ExecuteVerb(int) override { ++runs; }
  int runs = 0;

 private:
  std::string verb_;
};

// The verb is captured by copy because the callers pass a literal, whose temporary string is gone
// before the registry calls the factory.
gui::TComponentEditorFactory EditorSaying(const std::string& verb) {
  return [verb](data::TComponent* c, gui::IDesigner* d) { return std::make_unique<NamedEditor>(c, d, verb); };
}

// A missing editor becomes a text, so it shows up as an ordinary mismatch and not as a null
// dereference.
std::string VerbOf(const std::unique_ptr<gui::TComponentEditor>& editor) {
  return editor ? editor->GetVerb(0) : std::string("(none)");
}

}  // namespace

TEST(DesignRegistryTest, EditorsComeFromTheNearestClassAndTheLaterOfEqualOnes) {
  data::TComponent root(nullptr);
  auto* plain = new TThing(&root);
  auto* special = new TSpecialThing(&root);
  auto* other = new data::TComponent(&root);
  qlntest::RecordingDesigner designer(&root);

  gui::TDesignRegistry registry;
  registry.RegisterComponents("Things", {&TThing::StaticClass(), &TSpecialThing::StaticClass()});
  // The order matters here: TThing is registered before and after TSpecialThing. For a
  // TSpecialThing all three entries fit and "later thing" is the newest, yet "special" wins
  // because its class is nearer. Only between the two TThing entries does the later one decide.
  registry.RegisterComponentEditor(TThing::StaticClass(), "TThingEditor", EditorSaying("thing"));
  registry.RegisterComponentEditor(TSpecialThing::StaticClass(), "TSpecialEditor", EditorSaying("special"));
  registry.RegisterComponentEditor(TThing::StaticClass(), "TLaterThingEditor", EditorSaying("later thing"));

  EXPECT_EQ(VerbOf(registry.NewComponentEditor(*plain, &designer)), "later thing");
  EXPECT_EQ(VerbOf(registry.NewComponentEditor(*special, &designer)), "special");
  EXPECT_EQ(VerbOf(registry.NewComponentEditor(*other, &designer)), "(none)");
  EXPECT_EQ(registry.PaletteClasses("Things"), (std::vector<std::string>{"TThing", "TSpecialThing"}));
  EXPECT_TRUE(registry.PaletteClasses("Other").empty());
  // One call for the palette, although it names two classes, plus three for the editors make 4, so
  // index 3 is the last registration. The size is asserted first because the next line indexes the
  // list.
  ASSERT_EQ(registry.Registrations().size(), 4u);
  EXPECT_EQ(registry.Registrations()[3].EditorName, "TLaterThingEditor");

  // The double click runs the first verb.
  auto editor = registry.NewComponentEditor(*plain, &designer);
  editor->Edit();
  // The cast holds because each factory registered in this test makes a NamedEditor.
  EXPECT_EQ(static_cast<NamedEditor&>(*editor).runs, 1);
}

TEST(DesignRegistryTest, PropertyEditorsMatchKindNameAndEverySelectedComponent) {
  data::TComponent root(nullptr);
  auto* plain = new TThing(&root);
  auto* special = new TSpecialThing(&root);
  plain->SetCaption("first");
  special->SetCaption("second");
  qlntest::RecordingDesigner designer(&root);

  gui::TDesignRegistry registry;
  auto stringEditor = [](gui::IDesigner& d, std::vector<data::TPersistent*> c, const data::TPropInfo& p) {
    return std::make_unique<gui::TStringProperty>(d, std::move(c), p);
  };
  // Written in lower case here, declared as "Caption" and asked for as "CAPTION" below: property
  // names match without regard to case.
  registry.RegisterPropertyEditor(data::TPropKind::String, TSpecialThing::StaticClass(), "caption", "TSpecialCaption",
                                  stringEditor);
  registry.RegisterPropertyEditor(data::TPropKind::Strings, TThing::StaticClass(), "Lines", "TLinesEditor",
                                  stringEditor);

  // Registered for the derived class only: a selection holding a plain one
  // gets none; a wrong kind or an unknown property neither.
  EXPECT_EQ(registry.NewPropertyEditor(designer, {special, plain}, "Caption"), nullptr);
  EXPECT_EQ(registry.NewPropertyEditor(designer, {plain}, "Nothing"), nullptr);
  EXPECT_EQ(registry.NewPropertyEditor(designer, {plain}, "DataSource"), nullptr);

  auto caption = registry.NewPropertyEditor(designer, {special}, "CAPTION");
  ASSERT_NE(caption, nullptr);
  EXPECT_EQ(caption->GetValue(), "second");

  // A typed text goes to every selected component and marks the form.
  auto lines = registry.NewPropertyEditor(designer, {special, plain}, "Lines");
  ASSERT_NE(lines, nullptr);
  EXPECT_EQ(lines->PropCount(), 2);
  EXPECT_EQ(lines->GetComponent(1), plain);
  EXPECT_THROW(lines->GetComponent(2), rtl::EListError);
  // Mixes CR LF, a lone LF and a lone CR; each ends a line, giving four. Reading back joins them
  // with CR LF, including one after the last line.
  lines->SetValue("one\r\ntwo\nthree\rfour");
  EXPECT_EQ(plain->Lines(), (std::vector<std::string>{"one", "two", "three", "four"}));
  EXPECT_EQ(special->Lines(), plain->Lines());
  EXPECT_EQ(lines->GetValue(), "one\r\ntwo\r\nthree\r\nfour\r\n");
  // One SetValue over two components counts as a single modification.
  EXPECT_EQ(designer.ModifiedCount, 1);
}

TEST(DesignRegistryTest, TheFieldNameListComesFromTheDataSourcesDataSet) {
  data::TComponent root(nullptr);
  auto* thing = new TThing(&root);
  auto* source = new data::TDataSource(&root);
  auto* lines = new data::TStringListSet(&root);
  lines->FieldDefs().Add("Line", data::TFieldType::ftString, 20);
  qlntest::RecordingDesigner designer(&root);
  // Dereferenced without a check, since StaticClass adds Caption itself.
  const data::TPropInfo& prop = *TThing::StaticClass().FindProp("Caption");

  gui::TFieldNameProperty editor(designer, {thing}, prop);
  EXPECT_EQ(editor.GetAttributes(), gui::paValueList | gui::paSortList | gui::paMultiSelect);
  // The old entry shows that the list is emptied even when there is nothing to offer.
  std::vector<std::string> names{"stale"};
  editor.GetValueList(names);
  EXPECT_TRUE(names.empty()) << "no data source";

  // The names are found by going from the component to its data source, on to the dataset and then
  // to its fields. This step supplies the first link only, so the list is still empty.
  thing->SetDataSource(source);
  editor.GetValueList(names);
  EXPECT_TRUE(names.empty()) << "a source without a dataset";

  source->SetDataSet(lines);
  std::vector<std::string> offered;
  editor.GetValues([&](const std::string& name) { offered.push_back(name); });
  EXPECT_EQ(offered, std::vector<std::string>{"Line"});
}

TEST(RecordingDesignerTest, NamesMadeComponentsAsAHostDoes) {
  data::TComponent root(nullptr);
  new TThing(&root);
  // Takes the name Thing1, so the designer, which drops the T of the class name and adds a number,
  // has to go on to Thing2.
  root.Components(0)->SetName("Thing1");
  qlntest::RecordingDesigner designer(&root);
  data::TComponent* made = designer.CreateComponent(TThing::StaticClass(), &root, 40, 8, 1, 1);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->Name(), "Thing2");
  EXPECT_EQ(made->Owner(), &root);
  EXPECT_EQ(designer.ComponentPosition(*made).Left, 40);
  designer.FailCreate = true;
  EXPECT_EQ(designer.CreateComponent(TThing::StaticClass(), &root, 0, 0, 1, 1), nullptr);
  // The refused creation left nothing behind: the two are Thing1 and Thing2.
  EXPECT_EQ(root.ComponentCount(), 2);
}

TEST(ComponentEditorTest, TheBaseHasNoVerbsAndLeavesMenuItemsAlone) {
  qlntest::GuiApplication();
  data::TComponent root(nullptr);
  gui::TDataSetEditor editor(&root, nullptr);
  EXPECT_EQ(editor.GetVerbCount(), gui::DataSetEditorVerbCount);
  QAction item(QStringLiteral("x"));
  // Disabled beforehand, so a PrepareItem that touched the state by enabling the item would be
  // noticed.
  item.setEnabled(false);
  editor.PrepareItem(0, item);
  EXPECT_FALSE(item.isEnabled());
  // The editor was given a null designer, so Edit and ExecuteVerb have to get by without one.
  editor.Edit();
  editor.ExecuteVerb(0);
  EXPECT_EQ(editor.GetVerb(0), "");
}
