#pragma once

#include <optional>
#include <string>

#include <pugixml.hpp>

#include "reference_tree.hpp"

// Reading interface definitions: XML files that describe parts of the reference tree. Every
// failure raises Bad_interface_definition with a text saying what is wrong.
namespace tovrane1x::reference_tree {

// Reads one interface-definition file and adds its nodes to reftree.
t load_from_xml(const t& reftree, const std::string& file_name);

// Adds one node element and its subtree under basepath. New nodes become their parent's
// first child; an existing node keeps its children and place.
t insert_from_xml(const path& basepath, const t& reftree, const pugi::xml_node& item);

// Applies the property elements of a properties element to data, in document order.
ref_node_data data_from_xml(ref_node_data data, const pugi::xml_node& properties);

// One property element each.
ref_node_data load_value_help_from_xml(ref_node_data data, const pugi::xml_node& element);
ref_node_data load_completion_help_from_xml(ref_node_data data, const pugi::xml_node& element);
ref_node_data load_constraint_from_xml(ref_node_data data, const pugi::xml_node& element);
ref_node_data load_constraint_group_from_xml(ref_node_data data, const pugi::xml_node& element);
ref_node_data load_docs_from_xml(ref_node_data data, const pugi::xml_node& element);
ref_node_data load_docs_hints(ref_node_data data, const pugi::xml_node& element);

// The kind of node a node element stands for, by its name.
reference_tree::node_type node_type_of_string(const std::string& element_name);
completion_help_type completion_help_type_of_string(const std::string& element_name,
                                                    std::string text);

// The first child element with exactly that name; none for a text item.
std::optional<pugi::xml_node> find_xml_child(const std::string& name, const pugi::xml_node& item);
// The text of the first of the children; "" when there is none or it is an element.
std::string try_pcdata(const pugi::xml_object_range<pugi::xml_node_iterator>& children);
// try_pcdata of the children of the first child element with that name, which must exist.
std::string get_pcdata_child(const std::string& name, const pugi::xml_node& item);

}  // namespace tovrane1x::reference_tree
