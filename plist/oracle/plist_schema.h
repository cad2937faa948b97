// The XML Schema of property lists: the oracle the reader's own validation
// is tested against (see schema_oracle.h).
#pragma once

namespace PList::detail
{

// A root "plist" (optionally version="1.0") with exactly one value; arrays of
// values; dicts of key/value pairs; empty true/false; Base64 data, dates with
// optional zone, doubles and integers. Every element is declared globally, so
// a document rooted at another plist element validates and is then turned
// down by the root check with its own message.
inline constexpr char kPlistSchema[] = R"xsd(<?xml version="1.0" encoding="UTF-8"?>
<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema">
  <xs:group name="value">
    <xs:choice>
      <xs:element ref="array"/>
      <xs:element ref="data"/>
      <xs:element ref="date"/>
      <xs:element ref="dict"/>
      <xs:element ref="real"/>
      <xs:element ref="integer"/>
      <xs:element ref="string"/>
      <xs:element ref="true"/>
      <xs:element ref="false"/>
    </xs:choice>
  </xs:group>
  <xs:element name="array">
    <xs:complexType>
      <xs:group ref="value" minOccurs="0" maxOccurs="unbounded"/>
    </xs:complexType>
  </xs:element>
  <xs:element name="data" type="xs:base64Binary"/>
  <xs:element name="date">
    <xs:simpleType>
      <xs:union memberTypes="xs:dateTime xs:date"/>
    </xs:simpleType>
  </xs:element>
  <xs:element name="dict">
    <xs:complexType>
      <xs:sequence minOccurs="0" maxOccurs="unbounded">
        <xs:element ref="key"/>
        <xs:group ref="value"/>
      </xs:sequence>
    </xs:complexType>
  </xs:element>
  <xs:element name="real" type="xs:double"/>
  <xs:element name="integer" type="xs:integer"/>
  <xs:element name="key" type="xs:string"/>
  <xs:element name="string" type="xs:string"/>
  <xs:element name="true">
    <xs:complexType/>
  </xs:element>
  <xs:element name="false">
    <xs:complexType/>
  </xs:element>
  <xs:element name="plist">
    <xs:complexType>
      <xs:group ref="value"/>
      <xs:attribute name="version">
        <xs:simpleType>
          <xs:restriction base="xs:string">
            <xs:enumeration value="1.0"/>
          </xs:restriction>
        </xs:simpleType>
      </xs:attribute>
    </xs:complexType>
  </xs:element>
</xs:schema>
)xsd";

} // namespace PList::detail
