// The descriptors of the push channel's records, the facade's and the QR
// code's, published for the host's meta-information provider. A message
// names its CommonInfo part as a base record by value, which is how the
// stamping finds it.
#include "portal/public/hbx_facade.h"
#include "portal/public/qr_code.h"
#include "portal/public/xmpp.h"

namespace hbx {

namespace xmpp {

using oru::SerField;
using oru::SerEndField;
namespace ser_type = oru::ser_type;
namespace ser_flags = oru::ser_flags;

constinit const oru::SerFieldDescriptor kXmppSendOptionsFields[] = {
    SerField(ser_type::kString8, "jid", 0, ORU_SER_OFFSET_SIZE(XmppSendOptions, jid)),
    SerField(ser_type::kUInt32, "waitStrategy", 0, ORU_SER_OFFSET_SIZE(XmppSendOptions, waitStrategy)),
    SerField(ser_type::kBool, "hasNumber1", 0, ORU_SER_OFFSET_SIZE(XmppSendOptions, hasNumber1)),
    SerField(ser_type::kUInt32, "number1", 0, ORU_SER_OFFSET_SIZE(XmppSendOptions, number1)),
    SerField(ser_type::kBool, "hasText", 0, ORU_SER_OFFSET_SIZE(XmppSendOptions, hasText)),
    SerField(ser_type::kString8, "text", 0, ORU_SER_OFFSET_SIZE(XmppSendOptions, text)),
    SerField(ser_type::kBool, "hasNumber2", 0, ORU_SER_OFFSET_SIZE(XmppSendOptions, hasNumber2)),
    SerField(ser_type::kUInt32, "number2", 0, ORU_SER_OFFSET_SIZE(XmppSendOptions, number2)),
    SerEndField()};
ORU_PUBLISH_SER_OBJECT(XmppSendOptions, "XmppSendOptions", kXmppSendOptionsFields);

constinit const oru::SerFieldDescriptor kCommonInfoFields[] = {
    SerField(ser_type::kString8, "productVersion", 0, ORU_SER_OFFSET_SIZE(CommonInfo, productVersion)),
    SerField(ser_type::kUInt32, "protocolVersion", 0, ORU_SER_OFFSET_SIZE(CommonInfo, protocolVersion)),
    SerField(ser_type::kUInt32, "deviceType", 0, ORU_SER_OFFSET_SIZE(CommonInfo, deviceType)),
    SerField(ser_type::kUInt32, "osType", 0, ORU_SER_OFFSET_SIZE(CommonInfo, osType)),
    SerField(ser_type::kDateTime, "sendTime", 0, ORU_SER_OFFSET_SIZE(CommonInfo, sendTime)),
    SerField(ser_type::kUInt64, "localOffset", 0, ORU_SER_OFFSET_SIZE(CommonInfo, localOffset)),
    SerEndField()};
ORU_PUBLISH_SER_OBJECT(CommonInfo, "hbx::xmpp::CommonInfo", kCommonInfoFields);

constinit const oru::SerFieldDescriptor kCommonInfoBase = oru::SerStructTypeRecord<CommonInfo>(ser_flags::kStructByValue);

constinit const oru::SerFieldDescriptor kConnectToAccountMessageFields[] = {
    oru::SerTypedField(CommonInfo_SerObjTraits::eIID, nullptr, ser_flags::kBaseRecord,
                       ORU_SER_OFFSET_SIZE(ConnectToAccountMessage, common), &kCommonInfoBase),
    SerField(ser_type::kString8, "userId", 0, ORU_SER_OFFSET_SIZE(ConnectToAccountMessage, userId)),
    SerField(ser_type::kString8, "otp", 0, ORU_SER_OFFSET_SIZE(ConnectToAccountMessage, oneTimePassword)),
    SerEndField()};
ORU_PUBLISH_SER_OBJECT(ConnectToAccountMessage, "ConnectToAccountMessage", kConnectToAccountMessageFields);

constinit const oru::SerFieldDescriptor kNewDeviceInAccountMessageFields[] = {
    oru::SerTypedField(CommonInfo_SerObjTraits::eIID, nullptr, ser_flags::kBaseRecord,
                       ORU_SER_OFFSET_SIZE(NewDeviceInAccountMessage, common), &kCommonInfoBase),
    SerField(ser_type::kUInt32, "device1", 0, ORU_SER_OFFSET_SIZE(NewDeviceInAccountMessage, device1)),
    SerField(ser_type::kUInt32, "device2", 0, ORU_SER_OFFSET_SIZE(NewDeviceInAccountMessage, device2)),
    SerEndField()};
ORU_PUBLISH_SER_OBJECT(NewDeviceInAccountMessage, "NewDeviceInAccountMessage", kNewDeviceInAccountMessageFields);

constinit const oru::SerFieldDescriptor kNewDeviceInAccountParamsFields[] = {
    SerField(ser_type::kUInt32, "device1", 0, ORU_SER_OFFSET_SIZE(NewDeviceInAccountParams, device1)),
    SerField(ser_type::kUInt32, "device2", 0, ORU_SER_OFFSET_SIZE(NewDeviceInAccountParams, device2)),
    SerEndField()};
ORU_PUBLISH_SER_OBJECT(NewDeviceInAccountParams, "NewDeviceInAccountParams", kNewDeviceInAccountParamsFields);

}  // namespace xmpp

constinit const oru::SerFieldDescriptor kConnectedByXmppParamsFields[] = {
    oru::SerField(oru::ser_type::kString16, "accountId", 0, ORU_SER_OFFSET_SIZE(ConnectedByXmppParams, accountId)),
    oru::SerEndField()};
ORU_PUBLISH_SER_OBJECT(ConnectedByXmppParams, "ConnectedByXmppParams", kConnectedByXmppParamsFields);

constinit const oru::SerFieldDescriptor kQrCodeFields[] = {
    oru::SerField(oru::ser_type::kUInt32, "size", 0, ORU_SER_OFFSET_SIZE(QrCode, size)),
    oru::SerVectorField(oru::ser_type::kUInt8, "modules", oru::ser_flags::kVector, ORU_SER_OFFSET_SIZE(QrCode, modules),
                        &oru::SerVectorHelperImpl<oru::types::vector_t<uint8_t>>::kHelper),
    oru::SerField(oru::ser_type::kUInt32, "lifetime", 0, ORU_SER_OFFSET_SIZE(QrCode, lifetime)),
    oru::SerEndField()};
ORU_PUBLISH_SER_OBJECT(QrCode, "QrCode", kQrCodeFields);

}  // namespace hbx
